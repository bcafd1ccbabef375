#!/usr/bin/env python3
"""Renders Home Assistant MQTT value templates as Home Assistant does.

    render_templates.py CASES.json

CASES.json is a JSON array of {"template", "payload", "this_state"}: the
payload as the broker delivers it (value_json is its JSON), this_state the
entity's state before the message ("unknown" for none yet). Prints a JSON
array of what each template renders, stripped as Home Assistant strips it,
or {"error": ...} for one that does not render.
"""

import json
import sys

import jinja2
import jinja2.sandbox


def render(environment, case):
    try:
        template = environment.from_string(case["template"])
        value_json = json.loads(case["payload"])
        text = template.render(value=case["payload"], value_json=value_json, this={"state": case["this_state"]})
        return text.strip()
    except Exception as e:  # a template Home Assistant could not render either
        return {"error": "%s: %s" % (type(e).__name__, e)}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    # Home Assistant renders in a sandbox with undefined names failing loudly.
    environment = jinja2.sandbox.ImmutableSandboxedEnvironment(undefined=jinja2.StrictUndefined)
    json.dump([render(environment, c) for c in cases], sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
