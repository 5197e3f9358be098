// A loader hook for node: the workflow parser's modules import its JSON
// schemas without an import attribute, which node's own loader refuses; this
// hands each .json file to them as a module whose default export it is.
import { readFile } from "node:fs/promises";

export async function load(url, context, nextLoad) {
  if (url.startsWith("file:") && url.endsWith(".json")) {
    const text = await readFile(new URL(url), "utf8");
    return { format: "module", source: `export default ${text};`, shortCircuit: true };
  }
  return nextLoad(url, context);
}
