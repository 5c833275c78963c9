"""The error messages that tools/api_descriptions.py quotes (in the stub docstrings and on the
API pages) are the ones the modules raise: every quoted message is raised, as the exception
it is listed under, by a call that breaks the rule it is listed with."""

import importlib.util
import re
import sys
from pathlib import Path

import numpy as np
import pytest
from support import EARTH, LEO, LEO_EQ, STUCK_EQ, foreign_capsule

import derivfast
import orbfast

SOURCE = Path(__file__).resolve().parents[1] / "tools" / "api_descriptions.py"
_spec = importlib.util.spec_from_file_location("api_descriptions", SOURCE)
api_descriptions = sys.modules.setdefault(
    "api_descriptions", importlib.util.module_from_spec(_spec)
)
_spec.loader.exec_module(api_descriptions)
API = api_descriptions.API

TP = orbfast.TaylorPropagator


def handle():
    return orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)[0]


def emptied_handle():
    return foreign_capsule("PreparedTaylorCoefficients")


def bad_batches(function):
    return [
        (f"orbfast.{function}", RuntimeError, lambda y=y: getattr(orbfast, function)(y, *EARTH))
        for y in (np.zeros(5), np.zeros((2, 5)), np.zeros((1, 1, 6)))
    ]


UNBOUND = [7000.0, 0.0, 0.0, 0.0, 12.0, 0.0]
EYE = np.eye(6)


def span_cases(call):
    """(exception, call) for every argument refusal propagate and propagate_many share,
    `call` taking propagate's arguments."""
    return [
        (TypeError, lambda: call(LEO, "t", *EARTH)),
        (TypeError, lambda: call(LEO, [0.0], "J2", *EARTH[1:])),
        (TypeError, lambda: call(LEO, [0.0], EARTH[0], "Re", EARTH[2])),
        (TypeError, lambda: call(LEO, [0.0], *EARTH, tol="x")),
        (TypeError, lambda: call(LEO, [0.0], *EARTH, order=10.0)),
        (TypeError, lambda: call(LEO, [0.0], *EARTH, progress=3)),
        (ValueError, lambda: call(LEO, [[0.0], [1.0]], *EARTH)),
        (ValueError, lambda: call(LEO, [np.nan], *EARTH)),
        (ValueError, lambda: call(LEO, [0.0], np.nan, *EARTH[1:])),
        (ValueError, lambda: call(LEO, [0.0], [EARTH[0], np.nan], *EARTH[1:])),
        (ValueError, lambda: call(LEO, [0.0], [EARTH[0]] * 8, *EARTH[1:])),
        (ValueError, lambda: call(LEO, [0.0], EARTH[0], -1.0, EARTH[2])),
        (ValueError, lambda: call(LEO, [0.0], *EARTH[:2], 0.0)),
        (ValueError, lambda: call(LEO, [0.0], *EARTH, tol=0.0)),
        (ValueError, lambda: call(LEO, [0.0], *EARTH, order=17)),
    ]


def without_tqdm(func, *args, **kwargs):
    """func(*args, progress=True, **kwargs) where tqdm cannot be imported."""
    saved = sys.modules.get("tqdm", None)
    sys.modules["tqdm"] = None  # makes `import tqdm` raise ImportError
    try:
        return func(*args, progress=True, **kwargs)
    finally:
        if saved is None:
            del sys.modules["tqdm"]
        else:
            sys.modules["tqdm"] = saved


# (entry, exception, a call that raises it)
CASES = [
    (
        "orbfast.solve_kep_gen",
        RuntimeError,
        lambda: orbfast.solve_kep_gen([1.0], [0.1, 0.2], [0.1]),
    ),
    ("orbfast.solve_kep_gen", RuntimeError, lambda: orbfast.solve_kep_gen([1.0], [1.5], [0.0])),
    *bad_batches("rv2geqoe"),
    *bad_batches("geqoe2rv"),
    *bad_batches("get_pEqpY"),
    *bad_batches("get_pYpEq"),
    ("orbfast.geqoe2rv", RuntimeError, lambda: orbfast.geqoe2rv(STUCK_EQ, *EARTH)),
    ("orbfast.get_pYpEq", RuntimeError, lambda: orbfast.get_pYpEq(STUCK_EQ, *EARTH)),
    (
        "orbfast.prepare_taylor_coefficients_cpp",
        RuntimeError,
        lambda: orbfast.prepare_taylor_coefficients_cpp(np.zeros((1, 6)), *EARTH),
    ),
    (
        "orbfast.prepare_taylor_coefficients_cpp",
        RuntimeError,
        lambda: orbfast.prepare_taylor_coefficients_cpp(LEO_EQ, *EARTH, order=5),
    ),
    (
        "orbfast.prepare_taylor_coefficients_cpp",
        RuntimeError,
        lambda: orbfast.prepare_taylor_coefficients_cpp(LEO_EQ, *EARTH, order=2),
    ),
    (
        "orbfast.prepare_taylor_coefficients_cpp",
        RuntimeError,
        lambda: orbfast.prepare_taylor_coefficients_cpp(STUCK_EQ, *EARTH),
    ),
    (
        "orbfast.prepare_cart_coefficients_cpp",
        RuntimeError,
        lambda: orbfast.prepare_cart_coefficients_cpp(np.zeros(7), *EARTH),
    ),
    (
        "orbfast.evaluate_taylor_cpp",
        RuntimeError,
        lambda: orbfast.evaluate_taylor_cpp(foreign_capsule("other"), [0.0]),
    ),
    (
        "orbfast.evaluate_taylor_cpp",
        RuntimeError,
        lambda: orbfast.evaluate_taylor_cpp(emptied_handle(), [0.0]),
    ),
    (
        "orbfast.evaluate_taylor_cpp",
        RuntimeError,
        lambda: orbfast.evaluate_taylor_cpp(handle(), [[0.0]]),
    ),
    (
        "orbfast.evaluate_cart_taylor_cpp",
        RuntimeError,
        lambda: orbfast.evaluate_cart_taylor_cpp(handle(), np.eye(5), [0.0]),
    ),
    (
        "orbfast.evaluate_cart_taylor_cpp",
        RuntimeError,
        lambda: orbfast.evaluate_cart_taylor_cpp(handle(), np.eye(6), [[0.0]]),
    ),
    ("orbfast.TaylorPropagator.__init__", TypeError, lambda: TP("state", *EARTH)),
    ("orbfast.TaylorPropagator.__init__", TypeError, lambda: TP(LEO_EQ, "J2", *EARTH[1:])),
    ("orbfast.TaylorPropagator.__init__", TypeError, lambda: TP(LEO_EQ, *EARTH, order=8.0)),
    ("orbfast.TaylorPropagator.__init__", ValueError, lambda: TP(LEO_EQ[None, :], *EARTH)),
    ("orbfast.TaylorPropagator.__init__", ValueError, lambda: TP(LEO_EQ, *EARTH, order=17)),
    ("orbfast.TaylorPropagator.__init__", RuntimeError, lambda: TP(STUCK_EQ, *EARTH)),
    (
        "orbfast.TaylorPropagator.__init__",
        TypeError,
        lambda: TP(np.ma.masked_array(LEO_EQ), *EARTH),
    ),
    (
        "orbfast.TaylorPropagator.__init__",
        ValueError,
        lambda: TP(LEO_EQ, EARTH[0], -1.0, EARTH[2]),
    ),
    (
        "orbfast.TaylorPropagator.__init__",
        TypeError,
        lambda: TP(LEO_EQ, *EARTH).__init__(LEO_EQ, *EARTH),
    ),
    (
        "orbfast.TaylorPropagator.from_cartesian",
        TypeError,
        lambda: TP.from_cartesian(np.ma.masked_array(LEO), *EARTH),
    ),
    (
        "orbfast.TaylorPropagator.from_cartesian",
        ValueError,
        lambda: TP.from_cartesian(LEO, EARTH[0], -1.0, EARTH[2]),
    ),
    (
        "orbfast.TaylorPropagator.from_cartesian",
        TypeError,
        lambda: TP.from_cartesian("state", *EARTH),
    ),
    (
        "orbfast.TaylorPropagator.from_cartesian",
        ValueError,
        lambda: TP.from_cartesian(LEO[None, :], *EARTH),
    ),
    ("orbfast.TaylorPropagator.evaluate", TypeError, lambda: TP(LEO_EQ, *EARTH).evaluate("dt")),
    (
        "orbfast.TaylorPropagator.evaluate",
        ValueError,
        lambda: TP(LEO_EQ, *EARTH).evaluate(np.zeros((2, 1))),
    ),
    (
        "derivfast.derivatives_of_inverse",
        RuntimeError,
        lambda: derivfast.derivatives_of_inverse(np.ones(6)),
    ),
    (
        "derivfast.derivatives_of_inverse",
        RuntimeError,
        lambda: derivfast.derivatives_of_inverse(np.ones(6), do_one=True),
    ),
    *[("orbfast.propagate", exception, call) for exception, call in span_cases(orbfast.propagate)],
    (
        "orbfast.propagate",
        TypeError,
        lambda: orbfast.propagate(np.ma.masked_array(LEO), [0.0], *EARTH),
    ),
    (
        "orbfast.propagate",
        TypeError,
        lambda: orbfast.propagate(LEO, np.array([0.0], object), *EARTH),
    ),
    ("orbfast.propagate", TypeError, lambda: without_tqdm(orbfast.propagate, LEO, [60.0], *EARTH)),
    ("orbfast.propagate", ValueError, lambda: orbfast.propagate(LEO[None], [0.0], *EARTH)),
    ("orbfast.propagate", ValueError, lambda: orbfast.propagate(UNBOUND, [0.0], *EARTH)),
    ("orbfast.propagate", RuntimeError, lambda: orbfast.propagate(LEO, [60.0], *EARTH, tol=1e-30)),
    ("orbfast.propagate", RuntimeError, lambda: orbfast.propagate(LEO, [1e308], *EARTH)),
    *[
        ("orbfast.propagate_many", exception, call)
        for exception, call in span_cases(lambda y, *a, **k: orbfast.propagate_many([y], *a, **k))
    ],
    ("orbfast.propagate_many", TypeError, lambda: orbfast.propagate_many(object(), [0.0], *EARTH)),
    (
        "orbfast.propagate_many",
        TypeError,
        lambda: orbfast.propagate_many(LEO[None], [0.0], *EARTH, threads=1.0),
    ),
    (
        "orbfast.propagate_many",
        ValueError,
        lambda: orbfast.propagate_many(np.zeros(5), [0.0], *EARTH),
    ),
    (
        "orbfast.propagate_many",
        ValueError,
        lambda: orbfast.propagate_many(LEO[None], [0.0], *EARTH, threads=0),
    ),
    *[
        (
            f"orbfast.{name}",
            exception,
            lambda name=name, args=args, kw=kw: getattr(orbfast, name)(*args, **kw),
        )
        for name in ("elements_to_cartesian", "cartesian_to_elements")
        for exception, args, kw in [
            (TypeError, ("rows", EARTH[2]), {}),
            (TypeError, (LEO, "mu"), {}),
            (TypeError, (LEO, EARTH[2]), {"anomaly": 1}),
            (ValueError, (np.zeros(5), EARTH[2]), {}),
            (ValueError, (LEO, 0.0), {}),
            (ValueError, (LEO, EARTH[2]), {"anomaly": "M"}),
        ]
    ],
    ("orbfast.propagate_covariance", TypeError, lambda: orbfast.propagate_covariance("PHI", EYE)),
    (
        "orbfast.propagate_covariance",
        ValueError,
        lambda: orbfast.propagate_covariance(EYE, EYE),
    ),
    (
        "orbfast.propagate_covariance",
        ValueError,
        lambda: orbfast.propagate_covariance(np.zeros((6, 6, 1)), EYE[None]),
    ),
    (
        "orbfast.propagate_covariance",
        ValueError,
        lambda: orbfast.propagate_covariance(np.zeros((2, 6, 6, 1)), np.zeros((3, 6, 6))),
    ),
    ("orbfast.rtn_difference", TypeError, lambda: orbfast.rtn_difference("y", LEO)),
    ("orbfast.rtn_difference", ValueError, lambda: orbfast.rtn_difference(np.zeros(5), LEO)),
    ("orbfast.rtn_difference", ValueError, lambda: orbfast.rtn_difference([LEO, LEO], LEO)),
    ("orbfast.rtn_covariance", TypeError, lambda: orbfast.rtn_covariance("P", LEO)),
    ("orbfast.rtn_covariance", ValueError, lambda: orbfast.rtn_covariance(np.zeros((6, 5)), LEO)),
    ("orbfast.rtn_covariance", ValueError, lambda: orbfast.rtn_covariance([EYE, EYE], LEO)),
    (
        "derivfast.derivatives_of_inverse_wrt_param",
        RuntimeError,
        lambda: derivfast.derivatives_of_inverse_wrt_param(np.ones(2), np.ones(3)),
    ),
    (
        "derivfast.derivatives_of_inverse_wrt_param",
        RuntimeError,
        lambda: derivfast.derivatives_of_inverse_wrt_param(np.ones(6), np.ones(6)),
    ),
    (
        "derivfast.derivatives_of_inverse_wrt_param",
        RuntimeError,
        lambda: derivfast.derivatives_of_inverse_wrt_param(np.ones(6), np.ones(6), do_one=True),
    ),
    (
        "derivfast.derivatives_of_product",
        RuntimeError,
        lambda: derivfast.derivatives_of_product(np.ones(7)),
    ),
    (
        "derivfast.derivatives_of_product_wrt_param",
        RuntimeError,
        lambda: derivfast.derivatives_of_product_wrt_param(np.ones(2), np.ones(3)),
    ),
    (
        "derivfast.derivatives_of_product_wrt_param",
        RuntimeError,
        lambda: derivfast.derivatives_of_product_wrt_param(np.ones(7), np.ones(7)),
    ),
]


def quoted(entry, exception):
    """The messages the entry quotes under `exception`, as patterns: <name> stands for a
    value the message fills in."""
    texts = [when for name, when in entry.raises if name == exception]
    return [
        re.escape(message).replace(re.escape("<max_iter>"), r"-?\d+")
        for text in texts
        for message in re.findall(r'"([^"]+)"', text)
    ]


@pytest.mark.parametrize("key, exception, call", CASES, ids=[case[0] for case in CASES])
def test_each_raised_message_is_quoted_under_its_exception(key, exception, call):
    with pytest.raises(exception) as info:
        call()
    patterns = quoted(API[key], exception.__name__)
    assert any(re.fullmatch(p, str(info.value)) for p in patterns), (
        f"{key} raises {exception.__name__}({str(info.value)!r}), which its entry does not quote"
    )


def test_every_quoted_message_is_raised_by_some_case():
    # Messages several entries share (the Kepler failure, the handle checks) need one call.
    raised = {}
    for _, exception, call in CASES:
        with pytest.raises(exception) as info:
            call()
        raised.setdefault(exception.__name__, []).append(str(info.value))
    unmatched = [
        (key, exception, pattern)
        for key, entry in API.items()
        for exception in {name for name, _ in entry.raises}
        for pattern in quoted(entry, exception)
        if not any(re.fullmatch(pattern, m) for m in raised.get(exception, []))
    ]
    assert not unmatched


# --- help() shows the table's text -----------------------------------------------------------

_gen_spec = importlib.util.spec_from_file_location(
    "generate_docstrings", SOURCE.parent / "generate_docstrings.py"
)
generate_docstrings = importlib.util.module_from_spec(_gen_spec)
_gen_spec.loader.exec_module(generate_docstrings)


@pytest.mark.parametrize("key", generate_docstrings.GENERATED)
def test_run_time_docstrings_are_the_tables_text(key):
    # The build writes these docstrings from the table, so that help() says what the stubs
    # and the API pages say: a module built before a change of the table fails here.
    obj = orbfast
    for part in key.split(".")[1:]:
        obj = getattr(obj, part)
    text = generate_docstrings.docstring(key)
    if isinstance(obj, type):
        assert obj.__doc__ == text
    else:
        signature, rest = obj.__doc__.split("\n\n", 1)
        assert signature.startswith(f"{key.rsplit('.', 1)[1]}(") and rest == text
