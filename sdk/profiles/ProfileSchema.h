#pragma once

// The JSON Schema (draft-04) that every camera profile must pass before a camera keeps it. It
// declares types and required members only: undeclared keys pass at every level and numbers
// are not range-checked, so whoever applies a profile still checks the values it uses.
const char* ProfileSchemaText();
