"""Sphinx directives of the kelvane documentation.

``.. kelvane-api:: MODULE`` writes the API reference of one module from the table in
tools/api_descriptions.py (the table the stub docstrings come from too): for every function,
class and method, its signature as the installed module gives it, the description,
parameters, results, errors and an example that the doctest builder runs. The functions
come in the sections and order of the table's PAGE_GROUPS, then any it does not name in
the table's order. The build fails when a public name of the module has no entry, when an
entry names a function that does not exist, or when an entry's parameters are not the
function's.

``.. script-output:: examples/SCRIPT.py`` runs an example script with the interpreter that
builds the docs and shows what it prints; a script that fails fails the build.
"""

from __future__ import annotations

import enum
import importlib
import re
import subprocess
import sys
from pathlib import Path

from docutils import nodes
from docutils.statemachine import StringList
from sphinx.errors import ExtensionError
from sphinx.util.docutils import SphinxDirective
from sphinx.util.nodes import nested_parse_with_titles

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from api_descriptions import API, PAGE_GROUPS, Entry  # noqa: E402
from generate_stubs import split_params  # noqa: E402

SIGNATURE_RE = re.compile(r"^\w+\((.*)\) -> .+$")


def runtime_parameters(key: str, obj) -> list[tuple[str, str | None]]:
    """(name, default) of each parameter but self, read from the signature pybind11 writes
    as the first line of the docstring."""
    match = SIGNATURE_RE.match((obj.__doc__ or "").splitlines()[0] if obj.__doc__ else "")
    if not match:
        raise ExtensionError(f"{key}: no pybind11 signature line in its docstring")
    out = []
    for param in split_params(match.group(1)):
        name, _, rest = param.partition(":")
        default = rest.partition(" = ")[2].strip() or None
        if name.strip() != "self":
            out.append((name.strip(), default))
    return out


def escape(text: str) -> str:
    """Plain text as reStructuredText: no emphasis, literals or references by accident."""
    text = text.replace("\\", "\\\\")
    for ch in "*`|":
        text = text.replace(ch, "\\" + ch)
    return re.sub(r"(\w)_(?=\W|$)", r"\1\\_", text)


def field_lines(entry: Entry) -> list[str]:
    out = []
    for item in entry.params:
        out.append(f":param {item.name}: *{escape(item.kind)}* -- {escape(item.text)}")
    if len(entry.returns) == 1:
        item = entry.returns[0]
        out.append(f":returns: **{item.name}** (*{escape(item.kind)}*) -- {escape(item.text)}")
    elif entry.returns:
        out.append(":returns: a tuple of")
        out.append("")
        for item in entry.returns:
            out.append(f"   * **{item.name}** (*{escape(item.kind)}*) -- {escape(item.text)}")
        out.append("")
    for exception, when in entry.raises:
        out.append(f":raises {exception}: {escape(when)}")
    return out


def example_lines(entry: Entry) -> list[str]:
    if not entry.example:
        return []
    return ["", ".. rubric:: Example", "", ".. doctest::", ""] + [
        f"   {line}" for line in entry.example.splitlines()
    ]


def indent(lines: list[str], by: str = "   ") -> list[str]:
    return [by + line if line else "" for line in lines]


class ApiDirective(SphinxDirective):
    required_arguments = 1

    def run(self):
        module_name = self.arguments[0]
        module = importlib.import_module(module_name)
        self.env.note_dependency(str(ROOT / "tools" / "api_descriptions.py"))
        keys = [key for key in API if key.split(".")[0] == module_name]
        public = {f"{module_name}.{name}" for name in dir(module) if not name.startswith("_")}
        missing = public - set(keys)
        if missing:
            raise self.error(f"no entry in tools/api_descriptions.py for {sorted(missing)}")
        lines: list[str] = []
        functions = [key for key in keys if key.count(".") == 1]
        groups = PAGE_GROUPS.get(module_name, ())
        grouped = [key for _, members in groups for key in members]
        unknown = set(grouped) - set(functions)
        if unknown:
            raise self.error(f"PAGE_GROUPS names what the table does not: {sorted(unknown)}")
        rest = [key for key in functions if key not in grouped]
        if groups and rest:
            groups = (*groups, ("More functions", tuple(rest)))
        elif not groups:
            groups = (("", tuple(functions)),)
        for title, members in groups:
            if title:
                lines += [title, "-" * len(title), ""]
            for key in members:
                lines += self.function_or_class(module, key)
        node = nodes.section()
        node.document = self.state.document
        nested_parse_with_titles(self.state, StringList(lines, f"<{module_name} API>"), node)
        return node.children

    def resolve(self, module, key):
        obj = module
        for part in key.split(".")[1:]:
            if not hasattr(obj, part):
                raise self.error(f"tools/api_descriptions.py describes {key}, which does not exist")
            obj = getattr(obj, part)
        return obj

    def signature(self, module, key, entry):
        params = runtime_parameters(key, self.resolve(module, key))
        names = [name for name, _ in params]
        if names != [item.name for item in entry.params]:
            raise self.error(
                f"{key} takes {names}, but tools/api_descriptions.py describes "
                f"{[item.name for item in entry.params]}"
            )
        return ", ".join(
            name if default is None else f"{name}={default}" for name, default in params
        )

    def function_or_class(self, module, key):
        entry = API[key]
        name = key.split(".")[-1]
        obj = self.resolve(module, key)
        python_class = isinstance(obj, type) and (
            issubclass(obj, enum.Enum) or (issubclass(obj, tuple) and hasattr(obj, "_fields"))
        )
        if python_class or not callable(obj):
            # An IntEnum or a named tuple the module makes in Python, or a constant: no
            # pybind11 signature; a named tuple's fields are its entry's parameters.
            fields = getattr(obj, "_fields", None) if python_class else None
            if fields is not None and list(fields) != [item.name for item in entry.params]:
                raise self.error(
                    f"{key} has the fields {list(fields)}, but tools/api_descriptions.py "
                    f"describes {[item.name for item in entry.params]}"
                )
            body = [escape(entry.summary), "", *field_lines(entry), *example_lines(entry)]
            head = (
                f".. py:class:: {name}({', '.join(fields)})"
                if fields is not None
                else f".. py:class:: {name}"
                if python_class
                else f".. py:data:: {name}"
            )
            return [head, f"   :module: {module.__name__}", "", *indent(body), ""]
        if not isinstance(obj, type):
            body = [escape(entry.summary), "", *field_lines(entry), *example_lines(entry)]
            return [
                f".. py:function:: {name}({self.signature(module, key, entry)})",
                f"   :module: {module.__name__}",
                "",
                *indent(body),
                "",
            ]
        # A class: its constructor's parameters on the class, then its methods and properties.
        methods = {
            f"{key}.{attr}"
            for attr, value in vars(obj).items()
            if not attr.startswith("_") and not isinstance(value, property)
        }
        if methods - set(API):
            raise self.error(
                f"no entry in tools/api_descriptions.py for {sorted(methods - set(API))}"
            )
        init = API[f"{key}.__init__"]
        body = [
            escape(entry.summary),
            "",
            escape(init.summary),
            "",
            *field_lines(init),
            *example_lines(entry),
            *example_lines(init),
            "",
        ]
        for member in (k for k in API if k.startswith(key + ".") and k != f"{key}.__init__"):
            method = API[member]
            static = isinstance(vars(obj).get(member.split(".")[-1]), staticmethod)
            kind = "staticmethod" if static else "method"
            body += [
                f".. py:{kind}:: {member.split('.')[-1]}({self.signature(module, member, method)})",
                "",
                *indent([escape(method.summary), "", *field_lines(method), *example_lines(method)]),
                "",
            ]
        for attr, value in vars(obj).items():
            if isinstance(value, property):
                doc = " ".join((value.__doc__ or "").split())
                body += [f".. py:property:: {attr}", "", f"   {escape(doc)}", ""]
        init_sig = self.signature(module, f"{key}.__init__", init)
        return [
            f".. py:class:: {name}({init_sig})",
            f"   :module: {module.__name__}",
            "",
            *indent(body),
            "",
        ]


class ScriptOutputDirective(SphinxDirective):
    """The output of one run of an example script, shown as a literal block."""

    required_arguments = 1

    def run(self):
        script = ROOT / self.arguments[0]
        done = subprocess.run(
            [sys.executable, str(script)],
            cwd=ROOT,
            capture_output=True,
            text=True,
            timeout=600,
        )
        if done.returncode != 0:
            raise self.error(f"{self.arguments[0]} failed:\n{done.stdout}{done.stderr}")
        self.env.note_dependency(str(script))
        block = nodes.literal_block(done.stdout, done.stdout)
        block["language"] = "text"
        return [block]


def setup(app):
    app.add_directive("kelvane-api", ApiDirective)
    app.add_directive("script-output", ScriptOutputDirective)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
