"""Vectorised NumPy versions of every orbfast and derivfast function.

This is what a Python user would write without the extension modules: the same
formulas on whole columns of states with NumPy ufuncs, one temporary array per
intermediate quantity. The benchmark times it on the same inputs as the modules
(baseline/ours). The formulas are those of the test suite's references (tests/formulas)
on the NumPy-column backend (numpy_math), with the modules' batch rules (whole-batch
Kepler sweeps, L reduced before a solve), so its results agree with the modules to
rounding; it is not meant to reproduce their bits (NumPy's transcendental functions and
pairwise reductions differ in the last bits from the C maths library).
"""

import os
import sys

import numpy as np

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests")
)

import numpy_math as xp  # noqa: E402
from formulas import kepler, time_unit  # noqa: E402
from formulas.derivatives import INVERSE, INVERSE_PARTIAL, PRODUCT, PRODUCT_PARTIAL  # noqa: E402
from formulas.first_order_terms import first_order_terms  # noqa: E402
from formulas.geqoe2rv import geqoe2rv as _geqoe2rv  # noqa: E402
from formulas.get_pEqpY import get_pEqpY as _get_pEqpY  # noqa: E402
from formulas.get_pYpEq import get_pYpEq as _get_pYpEq  # noqa: E402
from formulas.rv2geqoe import rv2geqoe as _rv2geqoe  # noqa: E402


def _batch(y):
    """The columns of a (6,) or (N, 6) batch of states."""
    y = np.ascontiguousarray(y, dtype=np.float64)
    if y.ndim == 1:
        if y.shape[0] != 6:
            raise RuntimeError("1-D input must have exactly 6 elements")
        y = y.reshape(1, 6)
    elif y.ndim != 2 or y.shape[1] != 6:
        raise RuntimeError("Input must be 1-D (6,) or 2-D (N, 6)")
    return tuple(y.T)


def reduce_longitude(L):
    return kepler.reduce_longitude(xp, L)


def solve_kep_gen(Lr, p1, p2, tol=1e-14, max_iter=1000):
    """Newton sweeps over the whole batch until one sweep converges everywhere."""
    Lr, p1, p2 = (np.ascontiguousarray(x, dtype=np.float64).ravel() for x in (Lr, p1, p2))
    return kepler.solve_kepler(xp, Lr, p1, p2, tol, max_iter)


def rv2geqoe(y, J2, Re, mu):
    return _rv2geqoe(xp, _batch(y), J2, Re, mu)


def geqoe2rv(y, J2, Re, mu):
    out = _geqoe2rv(xp, _batch(y), J2, Re, mu)
    return np.stack(out[:3], axis=1), np.stack(out[3:], axis=1)


def get_pEqpY(y, J2, Re, mu):
    return np.stack(_get_pEqpY(xp, _batch(y), J2, Re, mu), axis=1).reshape(-1, 6, 6)


def get_pYpEq(y, J2, Re, mu):
    return np.stack(_get_pYpEq(xp, _batch(y), J2, Re, mu), axis=1).reshape(-1, 6, 6)


# --- staged first-order propagation --------------------------------------------------


def prepare_taylor_coefficients(y0, J2, Re, mu, order=1):
    y0 = np.ascontiguousarray(y0, dtype=np.float64)
    if y0.shape != (6,):
        raise RuntimeError("y0 must be a 1-D 6-element GEqOE state vector.")
    if order != 1:
        raise RuntimeError("C++ staged propagator currently supports order=1 only.")
    T = time_unit(xp, Re, mu)
    terms = np.stack(first_order_terms(xp, tuple(y0.reshape(6, 1)), J2, Re, mu))[:, 0]
    rates = terms[6:11]
    table = np.zeros((6, 4))
    table[1:, 0] = rates
    return {
        "T": T,
        "J2": J2,
        "Re": Re,
        "mu": mu,
        "y": terms[:6],
        "rates": rates,
        "R": terms[11:].reshape(5, 6),
        "table": table,
    }


# Jacobian column of each state element: the Jacobian's columns are (nu_bar, L, q1, q2,
# p1, p2), the state's (nu, q1, q2, p1, p2, L).
_RATE_COLUMN = [0, 2, 3, 4, 5, 1]


def evaluate_taylor(rec, dt):
    dt = np.ascontiguousarray(dt, dtype=np.float64)
    if dt.ndim != 1:
        raise RuntimeError("dt must be a 1-D array.")
    T, y, rate, R = rec["T"], rec["y"], rec["rates"], rec["R"]
    tau = dt / T
    M = dt.shape[0]
    states = np.empty((M, 6))
    states[:, 0] = y[0] / T
    states[:, 1:] = rate[None, :] * tau[:, None] + y[None, 1:]
    stm = np.zeros((6, 6, M))
    stm[0, 0] = 1.0
    Rc = R[:, _RATE_COLUMN]  # (5, 6) in state order
    stm[1:] = Rc[:, :, None] * tau[None, None, :]
    stm[1:, 0] *= T
    for i in range(1, 6):
        stm[i, i] += 1.0
    return states, stm, rec["table"][:, :1].copy()


def prepare_cart_coefficients(y0_cart, J2, Re, mu, order=1):
    eq0 = np.array([c[0] for c in rv2geqoe(y0_cart, J2, Re, mu)])
    P = get_pEqpY(y0_cart, J2, Re, mu)[0]
    return prepare_taylor_coefficients(eq0, J2, Re, mu, order), P


def evaluate_cart_taylor(rec, peq_py_0, tspan):
    eq, phi, _ = evaluate_taylor(rec, tspan)
    J = get_pYpEq(eq, rec["J2"], rec["Re"], rec["mu"])
    rv, rpv = geqoe2rv(eq, rec["J2"], rec["Re"], rec["mu"])
    states = np.concatenate([rv, rpv], axis=1)
    # (J_k . Phi_k) . P0 for every offset, time index last.
    stm = np.einsum("kim,mjk->ijk", J, phi)
    stm = np.einsum("imk,mj->ijk", stm, np.asarray(peq_py_0, dtype=np.float64))
    return states, stm


# --- derivatives of 1/a and a*a' -------------------------------------------------------
# Vectorised over series: `a` and `d` are (n,) for one series or (N, n) for N series
# (one per row); every order is its own closed form, as in the module.


def _cols(x):
    """Element k of every series as one column: a list of (N,) arrays."""
    x = np.asarray(x, dtype=np.float64)
    return list(x.reshape(-1, x.shape[-1]).T)


def _closed_forms(forms, count, limit, message, do_one, *series):
    """The first `count` closed forms on the series' columns, the last alone if do_one."""
    if count > limit:
        raise RuntimeError(message)
    out = [form(xp, *series) for form in forms[:count]]
    return out[-1] if do_one else np.stack(out, axis=-1)


def derivatives_of_inverse(a_vector, do_one=False):
    a = _cols(a_vector)
    message = "Derivatives of inverse beyond 4th order not implemented."
    return _closed_forms(INVERSE, len(a), 5, message, do_one, a)


def derivatives_of_inverse_wrt_param(a_vector, a_d_vector, do_one=False):
    a, d = _cols(a_vector), _cols(a_d_vector)
    message = "Beyond 4th order not implemented."
    return _closed_forms(INVERSE_PARTIAL, len(a), 5, message, do_one, a, d)


def derivatives_of_product(a_vector, do_one=False):
    a = _cols(a_vector)
    message = "Derivatives of product beyond 5th order not implemented."
    return _closed_forms(PRODUCT, len(a) - 1, 5, message, do_one, a)


def derivatives_of_product_wrt_param(a_vector, a_d_vector, do_one=False):
    a, d = _cols(a_vector), _cols(a_d_vector)
    message = "Partials of product derivatives beyond 5th order not implemented."
    return _closed_forms(PRODUCT_PARTIAL, len(a) - 1, 5, message, do_one, a, d)
