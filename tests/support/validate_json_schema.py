#!/usr/bin/python3
# Validates JSON files against a JSON Schema with the jsonschema package (Debian's
# python3-jsonschema), for the tests that hold kelvoran's schema against its own decoder.
#   validate_json_schema.py SCHEMA FILE...
# Prints one line a file, in order: "valid", or "invalid: " and the first error. Exits 2 when
# the schema itself is not a valid draft 2020-12 schema.
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
    except jsonschema.SchemaError as e:
        print(f"schema: {e.message}", file=sys.stderr)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    for path in sys.argv[2:]:
        try:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
        except (ValueError, UnicodeDecodeError) as e:
            print(f"invalid: not JSON: {e}")
            continue
        error = jsonschema.exceptions.best_match(validator.iter_errors(document))
        print("valid" if error is None else f"invalid: {error.message}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
