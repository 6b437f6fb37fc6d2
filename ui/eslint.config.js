// Lint of the front end. Markup from text is never parsed: texts reach the page as text nodes.
import tseslint from "typescript-eslint";

const markupSinks = [
  { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message: "dangerouslySetInnerHTML parses markup: render text nodes instead." },
  { selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]", message: "innerHTML and outerHTML parse markup: use textContent or elements." },
  { selector: "CallExpression[callee.property.name='insertAdjacentHTML']", message: "insertAdjacentHTML parses markup: insert elements instead." },
  { selector: "CallExpression[callee.object.name='document'][callee.property.name=/^(write|writeln)$/]", message: "document.write parses markup." },
  { selector: "Literal[value=/^(innerHTML|outerHTML|insertAdjacentHTML)$/]", message: "Markup sinks may not be reached by name either." },
];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "build.mjs", "tools/**", "src/assets/**"] },
  ...tseslint.configs.recommended,
  {
    files: ["**/*.ts", "**/*.tsx"],
    languageOptions: { parserOptions: { ecmaFeatures: { jsx: true } } },
    rules: {
      "no-restricted-syntax": ["error", ...markupSinks],
      "no-restricted-properties": ["error",
        { object: "window", property: "open", message: "Links open through the opener, never in the view." }],
    },
  },
);
