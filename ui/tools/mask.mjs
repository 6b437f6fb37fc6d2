// Moves a bundled module's string literals into one masked table that the module unmasks when
// it starts, so its texts are not readable in the file. Template texts, directives and module
// specifiers stay where they are.
import ts from "typescript";

const KEY = [0x5a, 0xc3, 0x17, 0x8e, 0x21, 0x9b, 0x44, 0xe6];

function mask(texts) {
  const plain = Buffer.from(JSON.stringify(texts), "utf8");
  for (let i = 0; i < plain.length; i++) plain[i] ^= KEY[i % KEY.length] ^ (i & 0xff);
  return plain.toString("base64");
}

// Written without string literals of its own, so the pass leaves it alone, and without atob or
// TextDecoder, which an audio worklet's scope lacks: base64 and UTF-8 are decoded by hand.
function prelude(name, data) {
  return `const ${name}=(()=>{const k=[${KEY.join(",")}],b=\`${data}\`,t=[],u=[],c=[];let a=0,n=0,o=\`\`;` +
    `for(let i=0;i<64;i++)t[i<26?65+i:i<52?71+i:i<62?i-4:i<63?43:47]=i;` +
    `for(let i=0;i<b.length&&b.charCodeAt(i)!==61;i++){a=(a<<6|t[b.charCodeAt(i)])&65535;n+=6;` +
    `if(n>=8){n-=8;const j=u.length;u.push((a>>n&255)^k[j%${KEY.length}]^(j&255));}}` +
    `for(let i=0;i<u.length;){let x=u[i++];` +
    `if(x>=240)x=(x&7)<<18|(u[i++]&63)<<12|(u[i++]&63)<<6|u[i++]&63;` +
    `else if(x>=224)x=(x&15)<<12|(u[i++]&63)<<6|u[i++]&63;else if(x>=192)x=(x&31)<<6|u[i++]&63;` +
    `c.push(x);if(c.length>=4096){o+=String.fromCodePoint(...c);c.length=0;}}` +
    `return JSON.parse(o+String.fromCodePoint(...c));})();\n`;
}

function keep(node) {
  const p = node.parent;
  if (!p) return true;
  if (ts.isImportDeclaration(p) || ts.isExportDeclaration(p) || ts.isExternalModuleReference(p)) return true;
  if (ts.isImportSpecifier(p) || ts.isExportSpecifier(p)) return true;
  if (ts.isExpressionStatement(p) && ts.isSourceFile(p.parent) && p.parent.statements.indexOf(p) === 0) return true;
  if (ts.isExpressionStatement(p) && ts.isBlock(p.parent)) {
    // "use strict" and other directives at the head of a function body.
    const first = p.parent.statements[0] === p;
    if (first && ts.isFunctionLike(p.parent.parent)) return true;
  }
  if (ts.isLiteralTypeNode(p)) return true;
  return false;
}

// Returns the masked module text. `name` must not occur in the module.
export function maskStrings(code, name = "__cvS") {
  if (code.includes(name)) throw new Error(`mask: ${name} already occurs in the module`);
  const file = ts.createSourceFile("m.js", code, ts.ScriptTarget.Latest, true, ts.ScriptKind.JS);
  const edits = [];
  const table = [];
  const index = new Map();
  const slot = (text) => {
    if (!index.has(text)) {
      index.set(text, table.length);
      table.push(text);
    }
    return index.get(text);
  };
  const visit = (node) => {
    if (ts.isStringLiteral(node) && !keep(node)) {
      const ref = `${name}[${slot(node.text)}]`;
      const p = node.parent;
      const isKey = (ts.isPropertyAssignment(p) || ts.isMethodDeclaration(p) || ts.isPropertyDeclaration(p) ||
        ts.isGetAccessor(p) || ts.isSetAccessor(p)) && p.name === node ||
        ts.isBindingElement(p) && p.propertyName === node;
      edits.push([node.getStart(file), node.getEnd(), isKey ? `[${ref}]` : ref]);
      return;
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  let out = code;
  for (const [start, end, text] of edits.sort((a, b) => b[0] - a[0])) out = out.slice(0, start) + text + out.slice(end);
  return prelude(name, mask(table)) + out;
}
