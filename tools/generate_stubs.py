"""Regenerate the typed stub packages of orbfast and derivfast from the installed modules.

    python tools/generate_stubs.py                 # rewrite stubs/<module>-stubs/__init__.pyi
    python tools/generate_stubs.py --check         # exit 1 and show a diff if they are stale
    python tools/generate_stubs.py --output DIR    # write DIR/<module>-stubs/__init__.pyi

Run it after `pip install .` whenever a binding changes, and commit the result. The stubs
are left as generated (ruff's format and lint checks exclude them). They come from
pybind11-stubgen, which reads the signatures pybind11 puts in every docstring.
Those signatures cannot say what is inside a `tuple`, a `dict` or an `object`, so
REFINEMENTS and FLAG_OVERLOADS below name the precise types (the dicts as TypedDicts that
STUB_TYPES defines in the stubs alone), and they admit floats for integer parameters,
which EXACT_INT narrows. Each refinement quotes the generated text it
replaces: if a binding changes under it, generation stops with an error instead of
quietly keeping a type that no longer describes the module. Anything still typed as
`typing.Any`, a bare `tuple` or `typing.SupportsInt` after refinement stops generation too.

Every function and method docstring of the stubs keeps the module's docstring and goes on
with the parameters, results and errors of tools/api_descriptions.py (and its description,
where the module's docstring is a one-line label), the table the API pages of the
documentation are made from too.
A function or parameter of a module that the table does not describe, or an entry that
names none, stops generation.
"""

from __future__ import annotations

import argparse
import difflib
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from api_descriptions import API, docstring_sections
from generate_docstrings import GENERATED, docstring

MODULES = ("orbfast", "derivfast")
ROOT = Path(__file__).resolve().parents[1]
STUB_ROOT = ROOT / "stubs"

F64 = "numpy.typing.NDArray[numpy.float64]"
CAPSULE = "typing_extensions.CapsuleType"
STATUS = "numpy.typing.NDArray[numpy.int8]"
U64 = "numpy.typing.NDArray[numpy.uint64]"
# progress: None, a bool (True for a tqdm bar) or a callable taking (done, total).
PROGRESS = "bool | collections.abc.Callable[[float, float], object] | None"


def tuple_of(*items: str) -> str:
    return "tuple[" + ", ".join(items) + "]"


# module -> function -> slot ("return" or a parameter name) -> (generated, refined).
REFINEMENTS = {
    "orbfast": {
        # nu, q1, q2, p1, p2, L, each of shape (N,).
        "rv2geqoe": {"return": ("tuple", tuple_of(*[F64] * 6))},
        # positions (N, 3) and velocities (N, 3).
        "geqoe2rv": {"return": ("tuple", tuple_of(F64, F64))},
        # the handle and d(GEqOE)/d(Cartesian) at the initial state, (6, 6).
        "prepare_cart_coefficients_cpp": {"return": ("tuple", tuple_of(CAPSULE, F64))},
        # The evaluations accept any object at run time but refuse everything except a
        # handle; typing the parameter as the capsule lets a checker catch the common
        # slip of passing the whole (handle, Jacobian) tuple.
        # states (M, 6), transition matrices (6, 6, M), coefficient table (6, 1).
        "evaluate_taylor_cpp": {
            "coeffs": ("typing.Any", CAPSULE),
            "return": ("tuple", tuple_of(F64, F64, F64)),
        },
        # states (M, 6), transition matrices (6, 6, M).
        "evaluate_cart_taylor_cpp": {
            "coeffs": ("typing.Any", CAPSULE),
            "return": ("tuple", tuple_of(F64, F64)),
        },
        "propagate": {"progress": ("typing.Any", PROGRESS)},
        "propagate_many": {"progress": ("typing.Any", PROGRESS)},
    },
}

# Classes the stubs define for results that are dicts: they exist in the stubs alone
# (hence the leading underscore; import them under typing.TYPE_CHECKING), and go after
# the module's __all__.
STUB_TYPES = {
    "orbfast": [
        "class _PropagateInfo(typing.TypedDict):",
        '    """propagate()\'s dict with return_info=True."""',
        "    steps: int",
        "    error_estimate: float",
        "class _PropagateManyInfo(typing.TypedDict):",
        '    """propagate_many()\'s dict with return_info=True: one entry per state."""',
        f"    steps: {U64}",
        f"    error_estimate: {F64}",
    ],
}


def propagate_result(on: frozenset[str]) -> str:
    # states (M, 6), transition matrices (6, 6, M), then the dict.
    return tuple_of(F64, F64, *(["_PropagateInfo"] if "return_info" in on else []))


def propagate_many_result(on: frozenset[str]) -> str:
    # Y (N, M, 6), then PHI (N, 6, 6, M), status (N,) and the dict, each when asked for.
    extra = [F64] * ("transition" in on) + [STATUS] * ("return_status" in on)
    extra += ["_PropagateManyInfo"] * ("return_info" in on)
    return tuple_of(F64, *extra) if extra else F64


# Functions whose result (generated as `object`) depends on boolean flags: module ->
# function -> (the flags, the result for the set of flags that are True). Each gets one
# overload per combination of the flags as literals, then one for plain bools whose
# result is any of them. derivfast gives a float with do_one=True, otherwise the series
# array, except that the inverse of an empty series is the float 0.0 in both modes (a
# too-short product series still gives an empty array).
FLAG_OVERLOADS = {
    "orbfast": {
        "propagate": (("return_info",), propagate_result),
        "propagate_many": (("transition", "return_status", "return_info"), propagate_many_result),
    },
    "derivfast": {
        "derivatives_of_inverse": (("do_one",), lambda on: "float" if on else f"{F64} | float"),
        "derivatives_of_inverse_wrt_param": (
            ("do_one",),
            lambda on: "float" if on else f"{F64} | float",
        ),
        "derivatives_of_product": (("do_one",), lambda on: "float" if on else F64),
        "derivatives_of_product_wrt_param": (("do_one",), lambda on: "float" if on else F64),
    },
}

# pybind11 annotates a C++ integer parameter (max_iter, order) as
# `typing.SupportsInt | typing.SupportsIndex`, but every float has __int__, so a checker
# would pass max_iter=2.5, which the module refuses at run time: its integer conversion
# rejects floats rather than truncate them. What converts exactly is an int, a bool, a
# NumPy integer or any object with __index__, which is what typing.SupportsIndex says.
# (Other objects with __int__ but no __index__, such as Decimal, Fraction or
# numpy.float32, are still let through at run time, truncated; the stubs do not invite
# them.)
GENERATED_INT = "typing.SupportsInt | typing.SupportsIndex"
EXACT_INT = "typing.SupportsIndex"

HEADER = "# Generated by tools/generate_stubs.py from the installed module; do not edit.\n"
DEF_RE = re.compile(r"^def (\w+)\((.*)\) -> (.+):$")
# Any def, top level or in a class body: indentation, name, parameters.
ANY_DEF_RE = re.compile(r"^( *)def (\w+)\((.*)\) -> .+:$")
CLASS_RE = re.compile(r"^class (\w+)\b.*:$")
# A module-level constant other than the dunders: name, then its annotation.
CONSTANT_RE = re.compile(r"^([A-Za-z]\w*): ")


class StaleRefinement(RuntimeError):
    pass


def split_params(text: str) -> list[str]:
    """Split a parameter list at the commas that are not inside brackets."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def parse_param(param: str) -> tuple[str, str, str | None]:
    name, rest = param.split(":", 1)
    annotation, _, default = rest.partition(" = ")
    return name.strip(), annotation.strip(), (default.strip() or None)


def format_param(name: str, annotation: str, default: str | None) -> str:
    return f"{name}: {annotation}" + (f" = {default}" if default is not None else "")


def refine_signature(module, name, params, result):
    """Apply REFINEMENTS to one generated signature; return (params, result)."""
    slots = dict(REFINEMENTS.get(module, {}).get(name, {}))
    out = []
    for param in params:
        pname, annotation, default = parse_param(param)
        if pname in slots:
            generated, refined = slots.pop(pname)
            if annotation != generated:
                raise StaleRefinement(
                    f"{module}.{name}: parameter {pname} is now generated as {annotation!r}, "
                    f"not {generated!r}; update REFINEMENTS"
                )
            annotation = refined
        out.append(format_param(pname, annotation, default))
    if "return" in slots:
        generated, refined = slots.pop("return")
        if result != generated:
            raise StaleRefinement(
                f"{module}.{name}: result is now generated as {result!r}, not {generated!r}; "
                "update REFINEMENTS"
            )
        result = refined
    if slots:
        raise StaleRefinement(f"{module}.{name}: no parameter named {sorted(slots)}")
    return out, result


def flag_overloads(module, name, params, result, docstring):
    """The overloads of a function of FLAG_OVERLOADS: one per combination of its flags as
    literals (all False first), then one for plain bools."""
    flags, result_of = FLAG_OVERLOADS[module][name]
    parsed = [parse_param(param) for param in params]
    generated = {pname: (annotation, default) for pname, annotation, default in parsed}
    if result != "typing.Any" or any(generated.get(f) != ("bool", "False") for f in flags):
        raise StaleRefinement(
            f"{module}.{name}: expected the flags {list(flags)} as 'bool = False' and an "
            "'object' result; update FLAG_OVERLOADS"
        )
    combinations = [
        frozenset(f for k, f in enumerate(flags) if bits >> k & 1)
        for bits in range(2 ** len(flags))
    ]
    variants = []
    for on in combinations:
        out, keyword_only = [], False
        for k, (pname, annotation, default) in enumerate(parsed):
            if pname in on:
                # A flag without default after parameters with one: keyword-only from here.
                if not keyword_only and any(d is not None for _, _, d in parsed[:k]):
                    out.append("*")
                    keyword_only = True
                out.append(format_param(pname, "typing.Literal[True]", None))
            elif pname in flags:
                out.append(format_param(pname, "typing.Literal[False]", "False"))
            else:
                out.append(format_param(pname, annotation, default))
        variants.append((out, result_of(on)))
    # The plain-bool overload: any of the results, each named once.
    results = []
    for _, ret in variants:
        results += [r for r in ret.split(" | ") if r not in results]
    variants.append(([format_param(*p) for p in parsed], " | ".join(results)))
    lines = []
    for out, ret in variants:
        lines.append("@typing.overload")
        lines.append(f"def {name}({', '.join(out)}) -> {ret}:")
        lines.extend(docstring)
    return lines


def same_on_every_interpreter(text: str) -> str:
    """pybind11 names the capsule type after the interpreter it runs on: types.CapsuleType
    from Python 3.13, typing_extensions.CapsuleType before. One stub serves every
    interpreter, so it keeps the name that all of them can import."""
    native = r"(?<![\w.])types\.CapsuleType\b"
    if not re.search(native, text):
        return text
    lines = re.sub(native, CAPSULE, text).splitlines(keepends=True)
    if not re.search(r"(?<![\w.])types\.", "".join(lines)):
        lines.remove("import types\n")
    wanted = "import typing_extensions\n"
    if wanted not in lines:
        imports = [i for i, line in enumerate(lines) if line.startswith("import ")]
        after = [i for i in imports if lines[i] > wanted]
        lines.insert(after[0] if after else imports[-1] + 1, wanted)
    return "".join(lines)


# The fields of the module's named tuples that are not floats: ZonalBody's coefficients.
NAMED_TUPLE_FIELDS = {"J": "tuple[float, ...]"}


def python_class(module: str, name: str, block: list[str]) -> list[str] | None:
    """The stub of a class the module makes through Python's own machinery (an IntEnum,
    a named tuple), or None for a pybind11 class. pybind11-stubgen writes out the
    internals of such classes (the enum's member maps, the tuple's constructor without
    types); a type checker needs only their members: an enum's values and properties, a
    named tuple's fields as floats (the model parameters are all it holds), but for the
    zonal coefficients."""
    import enum
    import importlib

    obj = getattr(importlib.import_module(module), name)
    docstring = block[1 : block.index('    """', 2) + 1]
    if isinstance(obj, type) and issubclass(obj, enum.IntEnum):
        out = [f"class {name}(enum.IntEnum):", *docstring]
        out += [f"    {member.name} = {member.value}" for member in obj]
        # The properties, as generated.
        k = 0
        while k < len(block):
            if block[k] == "    @property":
                end = block.index('        """', block.index('        """', k + 2) + 1)
                out += block[k : end + 1]
                k = end
            k += 1
        return out
    if isinstance(obj, type) and issubclass(obj, tuple) and hasattr(obj, "_fields"):
        return [
            f"class {name}(typing.NamedTuple):",
            *docstring,
            *(f"    {field}: {NAMED_TUPLE_FIELDS.get(field, 'float')}" for field in obj._fields),
        ]
    return None


def refine(module: str, text: str) -> str:
    text = same_on_every_interpreter(text)
    lines = text.splitlines()
    out: list[str] = []
    seen = set()
    i = 0
    while i < len(lines):
        line = lines[i]
        if match := CLASS_RE.match(line):
            j = i + 1
            while j < len(lines) and lines[j].startswith("    "):
                j += 1
            replaced = python_class(module, match.group(1), lines[i:j])
            if replaced is not None:
                out.extend(replaced)
                i = j
                continue
        match = DEF_RE.match(line)
        if not match:
            out.append(line)
            if line.startswith("__all__"):
                out.extend(STUB_TYPES.get(module, []))
            i += 1
            continue
        name, params_text, result = match.groups()
        seen.add(name)
        params = [param.replace(GENERATED_INT, EXACT_INT) for param in split_params(params_text)]
        # The docstring block that follows the def line.
        j = i + 1
        while j < len(lines) and lines[j].startswith("    "):
            j += 1
        docstring = lines[i + 1 : j]
        params, result = refine_signature(module, name, params, result)
        if name in FLAG_OVERLOADS.get(module, {}):
            out.extend(flag_overloads(module, name, params, result, docstring))
        else:
            out.append(f"def {name}({', '.join(params)}) -> {result}:")
            out.extend(docstring)
        i = j
    missing = (set(REFINEMENTS.get(module, {})) | set(FLAG_OVERLOADS.get(module, {}))) - seen
    if missing:
        raise StaleRefinement(f"{module}: refinements name missing functions {sorted(missing)}")
    body = "\n".join(out) + "\n"
    for line in body.splitlines():
        if line.startswith("def ") and (
            "typing.Any" in line
            or "typing.SupportsInt" in line
            or re.search(r"\btuple\b(?!\[)", line)
        ):
            raise StaleRefinement(f"{module}: imprecise type left in {line!r}; add a refinement")
    return HEADER + describe(module, body)


def described(name: str, decorators: list[str]) -> bool:
    """Whether the table must describe this def: every function and every method except
    properties and the special methods other than __init__ (pickling, repr)."""
    if "@property" in decorators:
        return False
    return name == "__init__" or not name.startswith("_")


def describe(module: str, body: str) -> str:
    """Append each def's entry of tools/api_descriptions.py to its docstring, checking that
    the entry's parameters are the def's, in order."""
    lines = body.splitlines()
    out: list[str] = []
    used = set()
    owner = None  # the class whose body the current line is in
    i = 0
    while i < len(lines):
        line = lines[i]
        out.append(line)
        i += 1
        if match := CLASS_RE.match(line):
            owner = match.group(1)
            used.add(f"{module}.{owner}")
            continue
        # A constant of the module (orbfast.EARTH): described on the API pages.
        if match := CONSTANT_RE.match(line):
            used.add(f"{module}.{match.group(1)}")
            continue
        match = ANY_DEF_RE.match(line)
        if not match:
            if line and not line.startswith(" "):
                owner = None
            continue
        indent, name, params_text = match.groups()
        if not indent:
            owner = None
        decorators = []
        for above in reversed(out[:-1]):
            if not above.strip().startswith("@"):
                break
            decorators.append(above.strip())
        if not described(name, decorators):
            continue
        key = ".".join(part for part in (module, owner, name) if part)
        entry = API.get(key)
        if entry is None:
            raise StaleRefinement(f"{key} has no entry in tools/api_descriptions.py")
        params = [p.split(":")[0].strip() for p in split_params(params_text)]
        params = [p for p in params if p not in ("self", "*")]
        if params != [item.name for item in entry.params]:
            raise StaleRefinement(
                f"{key} takes {params}, but tools/api_descriptions.py describes "
                f"{[item.name for item in entry.params]}"
            )
        used.add(key)
        quotes = indent + '    """'
        if i >= len(lines) or lines[i] != quotes:
            raise StaleRefinement(f"{key}: no docstring after its def line")
        end = lines.index(quotes, i + 1)
        if key in GENERATED:
            # The module's docstring was written from the table at build time: it is the
            # description and its sections already, unless the build is older than the table.
            body = [text[len(indent) + 4 :] for text in lines[i + 1 : end]]
            if "\n".join(body).strip() != docstring(key).strip():
                raise StaleRefinement(f"{key}: the module's docstring is not the table's; rebuild")
            out.extend(text.rstrip() for text in lines[i : end + 1])
            i = end + 1
            continue
        # Where the module's docstring is more than a one-line label, it is the description
        # already, and only the sections are added.
        one_line = sum(bool(text.strip()) for text in lines[i + 1 : end]) == 1
        out.extend(lines[i:end])
        out.append("")
        sections = docstring_sections(entry, with_summary=one_line)
        out.extend(f"{indent}    {text}" if text else "" for text in sections)
        out.append(quotes)
        i = end + 1
    # A class entry describes the class on the API pages; its stub keeps the module's own
    # class docstring, which says as much.
    stale = {key for key in API if key.split(".")[0] == module and key not in used}
    if stale:
        raise StaleRefinement(f"tools/api_descriptions.py describes missing {sorted(stale)}")
    return "\n".join(out) + "\n"


def generate(output: Path) -> list[Path]:
    """Write <output>/<module>-stubs/__init__.pyi for every module; return the paths."""
    written = []
    with tempfile.TemporaryDirectory() as raw:
        # Run outside the source tree so that the installed modules are the ones read.
        done = subprocess.run(
            [sys.executable, "-m", "pybind11_stubgen", "--exit-code", "-o", raw, *MODULES],
            cwd=raw,
            capture_output=True,
            text=True,
        )
        if done.returncode != 0:
            raise RuntimeError(f"pybind11-stubgen failed:\n{done.stdout}{done.stderr}")
        for module in MODULES:
            text = (Path(raw) / f"{module}.pyi").read_text()
            target = output / f"{module}-stubs" / "__init__.pyi"
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(refine(module, text))
            written.append(target)
    return written


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--output",
        type=Path,
        default=STUB_ROOT,
        help="directory that receives <module>-stubs/ (default: stubs/)",
    )
    parser.add_argument(
        "--check",
        action="store_true",
        help="compare with the committed stubs instead of writing them",
    )
    args = parser.parse_args()
    if not args.check:
        for path in generate(args.output):
            print(f"wrote {path}")
        return 0
    stale = False
    with tempfile.TemporaryDirectory() as tmp:
        for path in generate(Path(tmp)):
            committed = STUB_ROOT / path.relative_to(tmp)
            old = committed.read_text().splitlines(True) if committed.exists() else []
            new = path.read_text().splitlines(True)
            if old != new:
                stale = True
                sys.stdout.writelines(difflib.unified_diff(old, new, str(committed), "regenerated"))
    if stale:
        print("\nStubs are stale: run `python tools/generate_stubs.py` and commit the result.")
        return 1
    print("Stubs are up to date.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
