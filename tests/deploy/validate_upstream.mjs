// SPDX-License-Identifier: MIT
// Validates Kubernetes documents against the API's own schemas, as the npm
// package kubernetes-models carries them:
//   node validate_upstream.mjs MODELS_FOLDER < documents.json
// MODELS_FOLDER is the installed package (…/node_modules/kubernetes-models);
// stdin is a JSON array of documents. Prints a line for each document that
// does not validate, and exits 1 if any did not.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const models = process.argv[2];
const documents = JSON.parse(readFileSync(0, "utf8"));
let failed = 0;
for (const document of documents) {
  const name = `${document.kind} ${document.metadata?.name}`;
  try {
    // The package's folders are the API groups and versions: v1, batch/v1, apps/v1.
    const group = await import(pathToFileURL(join(models, document.apiVersion, "index.js")).href);
    const Model = group[document.kind];
    if (!Model) throw new Error(`no model of ${document.kind} in ${document.apiVersion}`);
    new Model(document).validate();
  } catch (error) {
    failed += 1;
    console.log(`${name}: ${error.message}`);
  }
}
if (!failed) console.log(`${documents.length} documents match the API's schemas`);
process.exit(failed ? 1 : 0);
