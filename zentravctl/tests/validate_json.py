#!/usr/bin/env python3
"""Validates JSON documents against one definition of zentravctl.schema.json.

Usage: validate_json.py SCHEMA DEFINITION < documents (one per line)
Exit 0 when every line validates, 1 (with the reason) when one does not,
77 when python3-jsonschema is missing. Independent of our C++ code: the
reference is the checked-in schema and the jsonschema package.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit(77)

schema_path, definition = sys.argv[1], sys.argv[2]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
target = dict(schema)
target.pop("oneOf", None)
target["$ref"] = "#/$defs/" + definition
validator = jsonschema.Draft202012Validator(target)
lines = [line for line in sys.stdin.read().splitlines() if line.strip()]
if not lines:
    print("no document", file=sys.stderr)
    sys.exit(1)
for number, line in enumerate(lines, 1):
    document = json.loads(line)
    errors = list(validator.iter_errors(document))
    if errors:
        print(f"line {number}: {errors[0].message} at {list(errors[0].path)}", file=sys.stderr)
        sys.exit(1)
    # The whole schema (oneOf) must accept every document too.
    jsonschema.Draft202012Validator(schema).validate(document)
sys.exit(0)
