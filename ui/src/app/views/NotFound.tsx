import { RouteLink } from "../ui";

export function NotFoundView() {
  return (
    <div class="cv-view cv-not-found">
      <h1>Page not found</h1>
      <img src="/images/404.gif" alt="A caveman trying to join a cut cable" width={400} height={300} />
      <p>
        <RouteLink to="/">Back to the home page</RouteLink>
      </p>
    </div>
  );
}
