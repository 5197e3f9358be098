// Reads a workflow file with the workflow host's own parser
// (@actions/workflow-parser, installed by scripts/setup.sh into NPM_FOLDER)
// and prints one JSON object: the parser's errors (schema, expressions,
// conversion) and the workflow as YAML data, for tests/docs/workflow_test.py.
//
//   node workflow_parse.mjs NPM_FOLDER WORKFLOW
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [folder, file] = process.argv.slice(2);
if (!folder || !file) {
  console.error("workflow_parse: usage: node workflow_parse.mjs NPM_FOLDER WORKFLOW");
  process.exit(2);
}
const modules = join(folder, "node_modules");
const parser = await import(pathToFileURL(join(modules, "@actions/workflow-parser/dist/index.js")));
const yaml = await import(pathToFileURL(join(modules, "yaml/dist/index.js")));
const content = readFileSync(file, "utf8");
const parsed = parser.parseWorkflow({ name: file, content }, new parser.NoOperationTraceWriter());
const errors = parsed.context.errors.getErrors().map((error) => error.message);
let jobs = 0;
if (parsed.value !== undefined && errors.length === 0) {
  const template = await parser.convertWorkflowTemplate(parsed.context, parsed.value);
  errors.push(...(template.errors || []).map((error) => error.Message));
  jobs = template.jobs.length;
} else if (parsed.value === undefined) {
  errors.push("the parser returned no workflow");
}
console.log(JSON.stringify({ errors, jobs, workflow: yaml.parse(content) }));
