"""What every public function and method of orbfast and derivfast takes, returns and raises.

This table is the one source of those descriptions: tools/generate_stubs.py appends them to
the docstrings of the stub packages (so that an editor shows them), and the API pages of the
documentation (docs/api/) are generated from it, each with its example, which the docs build
executes. Both check the table against the functions' real parameters: a parameter added,
renamed or dropped in a binding without an entry here stops the stub generation and the
docs build.

The modules' own docstrings (what `help()` shows at run time) are not written here; the
stubs keep them as their first line.

Units follow the model parameters: lengths in the unit of `Re`, times in the time unit of
`mu` (km and s with the Earth values of the examples). States live in an inertial frame whose
z axis is the body's spin axis, the axis of the J2 term.
"""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class Item:
    """A parameter or a returned value: its name, its kind and shape, what it means."""

    name: str
    kind: str
    text: str


@dataclass(frozen=True)
class Entry:
    """One function, method or class: a description, then the parts of its docstring."""

    summary: str
    params: tuple[Item, ...] = ()
    returns: tuple[Item, ...] = ()
    # (exception, when it is raised, with the message where it is fixed)
    raises: tuple[tuple[str, str], ...] = ()
    # A doctest, run by the docs build after the page's setup (docs/api/*.rst).
    example: str = ""


# --- Pieces several entries share. -----------------------------------------------------------

J2 = Item(
    "J2",
    "float",
    "Second zonal harmonic coefficient of the body (dimensionless; 1.08262668e-3 for the "
    "Earth). Not validated.",
)
RE = Item(
    "Re",
    "float",
    "Equatorial radius of the body; its unit is the length unit of every state (6378.137 "
    "for the Earth in km). Not validated.",
)
MU = Item(
    "mu",
    "float",
    "Gravitational parameter of the body in length unit**3 / time unit**2; its time unit is "
    "that of every rate and offset (398600.4418 for the Earth in km and s). Not validated.",
)
MODEL = (J2, RE, MU)


def checked(item: Item, rule: str) -> Item:
    """The same parameter for a function that checks its value."""
    return Item(item.name, item.kind, item.text.replace("Not validated.", rule))


# The model of the functions that refuse values that leave no orbit (ValueError).
CHECKED_MODEL = (
    checked(J2, "Must be finite."),
    checked(RE, "Must be positive and finite."),
    checked(MU, "Must be positive and finite."),
)

# The model of the span propagation: J2 alone, or the zonal field J2..Jn.
SPAN_MODEL = (
    Item(
        "J2",
        "float, or sequence of float (J2, J3, ..., Jn)",
        "Second zonal harmonic coefficient of the body (dimensionless; 1.08262668e-3 for the "
        "Earth), or the unnormalised zonal coefficients J2..Jn, n from 2 to 8 (a list, tuple "
        "or 1-D array; orbfast.EARTH_ZONAL holds the Earth's to J6): the potential is then "
        "-mu/r + sum over n of mu Jn Re**n Pn(z/r) / r**(n + 1), Pn the Legendre "
        "polynomials. J2 alone, also as [J2] or with zeros above it, gives the J2 results "
        "bit for bit. Must be finite.",
    ),
    CHECKED_MODEL[1],
    CHECKED_MODEL[2],
)

CARTESIAN_BATCH = Item(
    "y",
    "array_like, shape (N, 6) or (6,)",
    "Cartesian states (x, y, z, vx, vy, vz) in the units of Re and mu, in an inertial frame "
    "whose z axis is the body's spin axis. A single state (6,) counts as N = 1; N may be 0.",
)
GEQOE_BATCH = Item(
    "y",
    "array_like, shape (N, 6) or (6,)",
    "GEqOE states (nu, q1, q2, p1, p2, L): nu in rad per time unit, L in rad (any finite "
    "value), the others dimensionless. A single state (6,) counts as N = 1; N may be 0.",
)

ORDER_FIRST = Item(
    "order",
    "int, default 1",
    "Order of the Taylor polynomials. Only 1 is implemented by this function; "
    "TaylorPropagator gives orders 1 to 16.",
)
HANDLE = Item(
    "coeffs",
    "PyCapsule",
    'The handle from a preparation function (a capsule named "PreparedTaylorCoefficients"). '
    "It can be evaluated any number of times, by either evaluation function. Pass the "
    "handle itself, not the (handle, peq_py_0) tuple.",
)
OFFSETS = Item(
    "dt",
    "array_like, shape (M,)",
    "Time offsets from the epoch of the initial state, in the time unit of mu; any sign, "
    "any order, M may be 0.",
)

BATCH_SHAPE_ERRORS = (
    (
        "RuntimeError",
        'y is not (6,) or (N, 6): "1-D input must have exactly 6 elements", "2-D input '
        'must have shape (N, 6)" or "Input must be 1-D (6,) or 2-D (N, 6)".',
    ),
)


def jacobian_shape_errors(name: str) -> tuple[tuple[str, str], ...]:
    return (
        (
            "RuntimeError",
            f'y is not (6,) or (N, 6): "{name}: 1-D input must have 6 elements", '
            f'"{name}: 2-D input must be (N, 6)" or "{name}: input must be 1-D or 2-D".',
        ),
    )


NOT_CONVERTIBLE = (
    "TypeError",
    "An argument cannot be converted (a string where a number or an array is expected, a "
    "float for an integer parameter); the message lists the supported signature.",
)
KEPLER_FAILURE = (
    "RuntimeError",
    "The Kepler solve of a row outside the elliptic domain (p1**2 + p2**2 >= 1) does not "
    'converge within 1000 sweeps: "Newton-Raphson solver failed to converge within 1000 '
    'iterations in solve_kep_gen." One such row fails the whole call. Inside the domain a '
    "solve whose iteration stalls is finished by a bracketed root instead.",
)
HANDLE_ERRORS = (
    (
        "ValueError",
        "coeffs is not a capsule (for example the whole tuple from "
        "prepare_cart_coefficients_cpp): Python's capsule interface refuses it.",
    ),
    (
        "RuntimeError",
        'coeffs is a capsule of another name: "Invalid coefficient object capsule."; '
        'an emptied one: "Coefficient capsule is null."',
    ),
)
PREPARE_ORDER_ERRORS = (
    (
        "RuntimeError",
        'order is not 1: "Taylor order must be in [1, 4]." outside 1 to 4, "C++ staged '
        'propagator currently supports order=1 only." for 2 to 4.',
    ),
)


def propagator_argument_errors(state: str) -> tuple[tuple[str, str], ...]:
    return (
        (
            "TypeError",
            f'An argument of the wrong type, named in the message: "{state} must be an '
            'array-like of numbers, got str", "J2 must be a real number, got str", "order '
            'must be an integer, got float" (floats and bools are refused for order). '
            f'Masked and object arrays are refused too: "{state} must be an array-like of '
            'numbers, got a masked array".',
        ),
        (
            "ValueError",
            f'A value out of range, named in the message: "{state} must be a single state of '
            'shape (6,), got shape (1, 6)", "Re must be a positive finite length, got -1.0" '
            "(likewise a non-finite J2, and a mu that is not positive and finite), "
            '"order must be between 1 and 16, got 17".',
        ),
        KEPLER_FAILURE,
    )


PROPAGATOR_OFFSET_ERRORS = (
    ("TypeError", 'dt is not numeric: "dt must be an array-like of numbers, got str".'),
    (
        "ValueError",
        'dt is not 1-D: "dt must be a 1-D array of time offsets, got shape (2, 1)".',
    ),
)

# The parameters propagate and propagate_many share.
SPAN_TIMES = Item(
    "t",
    "array_like, shape (M,)",
    "Times from the epoch of the initial state in the time unit of mu: finite, any sign, any "
    "order, any length (M may be 0); results come in the order given.",
)
SPAN_ORDER = Item(
    "order",
    "int or None, default None",
    "Degree of the Taylor series, 1 to 16 (an integer: floats and bools are refused). None "
    "picks the order of least work for tol: ceil(-ln(tol/Re)/2) + 1, clipped to 2 to 16 (9, "
    "13 and 16 at tol 1e-3, 1e-6 and 1e-9 km for the Earth).",
)
SPAN_TOL = Item(
    "tol",
    "float, default 1e-6",
    "Length in the unit of Re (1e-6 km = 1 mm) that bounds the error each step may add: "
    "each step holds its local error estimate (the first omitted terms of the position, "
    "plus those of the velocity divided by the mean motion) to tol/2, leaving the other "
    "half for the growth of earlier errors; positive and finite. Below 16 DBL_EPSILON "
    "times the orbit's semi-major axis (2.4e-11 km for a 500 km LEO) no step meets it.",
)
SPAN_PROGRESS = Item(
    "progress",
    "None, bool or callable, default None",
    "None or False: no report. A callable progress(done, total) is called on the calling "
    "thread about every 50 ms and at the end with the fraction done and total = 1.0 (with "
    "return_info the estimate's propagation is the second half); an exception it raises "
    "stops the call and is raised from it. True: a tqdm progress bar on stderr (tqdm must "
    "be installed).",
)

# The refusals of the arguments propagate and propagate_many share (each names its
# argument), quoted in both entries.
SPAN_TYPE_ERRORS = (
    '"t must be an array-like of numbers, got str", "J2 must be a real number or a sequence '
    '(J2, J3, ..., Jn) of zonal coefficients, n <= 8, got str", "Re must be a real number, got '
    'str" (likewise mu), "tol must be a real number, got str", "order must be an integer, '
    'got float" (floats and bools are refused for order), "progress must be None, True or a '
    'callable taking (done, total), got int"; progress=True without tqdm: "progress=True '
    'needs tqdm (pip install tqdm); pass a callable taking (done, total) instead"'
)
SPAN_VALUE_ERRORS = (
    '"t must be a 1-D array of time offsets, got shape (2, 1)", "t must be finite, got nan at '
    'index 0", "J2 must be finite, got nan", "J2 must hold finite coefficients, got nan for '
    'J3", "J2 must be a number or hold the zonal coefficients (J2, J3, ..., Jn), n from 2 to '
    '8, got shape (8,)", "Re must be a positive finite length, got -1.0", '
    '"mu must be a positive finite gravitational parameter, got 0.0", "tol must be a positive '
    'finite length, got 0.0", "order must be between 1 and 16, got 17"'
)
SPAN_STOPPED = (
    "KeyboardInterrupt",
    "Ctrl-C (SIGINT) stops the call within 0.1 s, as does any exception raised by a signal "
    "handler or by the progress callable, which the call then raises: every worker is "
    "stopped and nothing is returned.",
)

DO_ONE = Item(
    "do_one",
    "bool, default False",
    "False: every order as an array (series mode). True: only the highest order, as a float.",
)
A_VECTOR = Item(
    "a_vector",
    "array_like, n elements",
    "Element k is the k-th time derivative of a(t) at one instant, in the units of a and t. "
    "Read flattened, so its shape does not matter.",
)
A_D_VECTOR = Item(
    "a_d_vector",
    "array_like, n elements",
    "Element k is the partial derivative of element k of a_vector with respect to one "
    "parameter p. Read flattened; the same number of elements as a_vector.",
)
SIZES_DIFFER = ("RuntimeError", 'a_vector and a_d_vector differ in size: "Array sizes must match".')


# --- The table: "module.name" or "module.Class.method" -> Entry. ------------------------------

API: dict[str, Entry] = {
    "orbfast.solve_kep_gen": Entry(
        summary=(
            "Solve the generalised Kepler equation L = K + p1 cos K - p2 sin K for the "
            "generalised eccentric longitude K, element by element, by Newton-Raphson sweeps "
            "over the whole batch. L is used as given (no reduction to [0, 2 pi)). The batch "
            "stops at the first sweep in which every element converged, so an element's last "
            "bits can depend on the other elements of the call. NaN inputs give NaN, not an "
            "error. Next to |p| = 1 the iteration can stall at the rounding floor and the "
            "call then fails; the functions that solve on the way finish such a solve with a "
            "bracketed root instead."
        ),
        params=(
            Item(
                "Lr",
                "array_like, N elements, any shape",
                "Generalised mean longitude L, rad. Read flattened.",
            ),
            Item(
                "p1",
                "array_like, N elements, any shape",
                "First component of the generalised Laplace vector (dimensionless).",
            ),
            Item(
                "p2",
                "array_like, N elements, any shape",
                "Second component of the generalised Laplace vector (dimensionless).",
            ),
            Item(
                "tol",
                "float, default 1e-14",
                "An element has converged once its Newton step is smaller than tol (rad).",
            ),
            Item(
                "max_iter",
                "int, default 1000",
                "Largest number of sweeps over the batch.",
            ),
        ),
        returns=(Item("K", "ndarray, shape (N,)", "Generalised eccentric longitude, rad."),),
        raises=(
            (
                "RuntimeError",
                'Lr, p1 and p2 differ in size: "Lr, p1, p2 must have the same length".',
            ),
            (
                "RuntimeError",
                "Some element has not converged after max_iter sweeps (at once if max_iter "
                '<= 0, even for N = 0): "Newton-Raphson solver failed to converge within '
                '<max_iter> iterations in solve_kep_gen."',
            ),
            NOT_CONVERTIBLE,
        ),
        example=(
            ">>> orbfast.solve_kep_gen([1.0, 2.0], [0.1, 0.3], [0.0, -0.2])\n"
            "array([0.94111095, 1.9118708 ])"
        ),
    ),
    "orbfast.rv2geqoe": Entry(
        summary=(
            "Convert Cartesian states to GEqOE under the J2 model. Every row is computed on "
            "its own. Degenerate rows (r = 0, unbound, retrograde equatorial, zero angular "
            "momentum) give inf or NaN in their own row, never an error."
        ),
        params=(CARTESIAN_BATCH, *MODEL),
        returns=(
            Item("nu", "ndarray, shape (N,)", "Generalised mean motion, rad per time unit."),
            Item("q1", "ndarray, shape (N,)", "tan(i/2) sin(RAAN)."),
            Item("q2", "ndarray, shape (N,)", "tan(i/2) cos(RAAN)."),
            Item(
                "p1",
                "ndarray, shape (N,)",
                "Generalised Laplace vector, component along the equinoctial Y axis.",
            ),
            Item(
                "p2",
                "ndarray, shape (N,)",
                "Generalised Laplace vector, component along the equinoctial X axis.",
            ),
            Item(
                "L",
                "ndarray, shape (N,)",
                "Generalised mean longitude, rad; not reduced to [0, 2 pi) (it lies near "
                "[-pi, pi]).",
            ),
        ),
        raises=(*BATCH_SHAPE_ERRORS, NOT_CONVERTIBLE),
        example=(
            ">>> nu, q1, q2, p1, p2, L = orbfast.rv2geqoe(y, J2, Re, mu)\n"
            ">>> nu, q1, q2, p1, p2, L\n"
            "(array([0.00110121]), array([0.]), array([0.41421356]), array([0.]), "
            "array([-0.0142968]), array([0.]))\n"
            ">>> eq = np.column_stack([nu, q1, q2, p1, p2, L])  # GEqOE states (N, 6)"
        ),
    ),
    "orbfast.geqoe2rv": Entry(
        summary=(
            "Convert GEqOE states to Cartesian positions and velocities under the J2 model. "
            "L is reduced to [0, 2 pi) and one Kepler solve runs over the whole batch, so a "
            "row's last bits can depend on the other rows of the call. A row with "
            "p1**2 + p2**2 > 1 gives NaN; nu < 0 keeps the position finite but makes the "
            "velocity NaN; other rows are unaffected."
        ),
        params=(GEQOE_BATCH, *MODEL),
        returns=(
            Item("rv", "ndarray, shape (N, 3)", "Positions (x, y, z), length unit of Re."),
            Item(
                "rpv",
                "ndarray, shape (N, 3)",
                "Velocities (vx, vy, vz), length unit of Re per time unit of mu.",
            ),
        ),
        raises=(*BATCH_SHAPE_ERRORS, KEPLER_FAILURE, NOT_CONVERTIBLE),
        example=(
            ">>> rv, rpv = orbfast.geqoe2rv(eq, J2, Re, mu)\n"
            ">>> rv, rpv\n"
            "(array([[7000.,    0.,    0.]]), array([[0. , 5.3, 5.3]]))"
        ),
    ),
    "orbfast.get_pEqpY": Entry(
        summary=(
            "Analytic Jacobian of rv2geqoe: the partial derivatives of the GEqOE elements "
            "with respect to the Cartesian components, at each Cartesian state. Every row is "
            "computed on its own."
        ),
        params=(CARTESIAN_BATCH, *MODEL),
        returns=(
            Item(
                "jacobian",
                "ndarray, shape (N, 6, 6)",
                "Entry [n, i, j] is d(element i)/d(Cartesian component j) at state n, in the "
                "units of the states.",
            ),
        ),
        raises=(*jacobian_shape_errors("get_pEqpY"), NOT_CONVERTIBLE),
        example=(">>> dEq_dY = orbfast.get_pEqpY(y, J2, Re, mu)\n>>> dEq_dY.shape\n(1, 6, 6)"),
    ),
    "orbfast.get_pYpEq": Entry(
        summary=(
            "Analytic Jacobian of geqoe2rv: the partial derivatives of the Cartesian "
            "components with respect to the GEqOE elements, at each GEqOE state. Like "
            "geqoe2rv it solves the Kepler equation over the whole batch at once."
        ),
        params=(GEQOE_BATCH, *MODEL),
        returns=(
            Item(
                "jacobian",
                "ndarray, shape (N, 6, 6)",
                "Entry [n, i, j] is d(Cartesian component i)/d(element j) at state n, in the "
                "units of the states.",
            ),
        ),
        raises=(*jacobian_shape_errors("get_pYpEq"), KEPLER_FAILURE, NOT_CONVERTIBLE),
        example=(
            ">>> dY_dEq = orbfast.get_pYpEq(eq, J2, Re, mu)\n"
            ">>> bool(np.allclose(dEq_dY[0] @ dY_dEq[0], np.eye(6), rtol=0, atol=1e-12))\n"
            "True"
        ),
    ),
    "orbfast.prepare_taylor_coefficients_cpp": Entry(
        summary=(
            "Prepare the first-order Taylor propagation of one GEqOE state under J2: the "
            "rates of the elements and their partials, computed once and kept in a handle "
            "that evaluate_taylor_cpp evaluates at any offsets."
        ),
        params=(
            Item(
                "y0",
                "array_like, shape (6,)",
                "Initial GEqOE state (nu, q1, q2, p1, p2, L) in the units of the model.",
            ),
            *MODEL,
            ORDER_FIRST,
        ),
        returns=(
            Item(
                "coeffs",
                "PyCapsule",
                'Opaque handle named "PreparedTaylorCoefficients", freed with its last reference.',
            ),
        ),
        raises=(
            (
                "RuntimeError",
                'y0 is not a 1-D state of 6 elements: "y0 must be a 1-D 6-element GEqOE '
                'state vector."',
            ),
            *PREPARE_ORDER_ERRORS,
            KEPLER_FAILURE,
            NOT_CONVERTIBLE,
        ),
        example=(
            ">>> handle = orbfast.prepare_taylor_coefficients_cpp(eq[0], J2, Re, mu)\n"
            ">>> handle  # doctest: +ELLIPSIS\n"
            '<capsule object "PreparedTaylorCoefficients" at 0x...>'
        ),
    ),
    "orbfast.evaluate_taylor_cpp": Entry(
        summary=(
            "Evaluate a prepared first-order Taylor propagation at M time offsets, in GEqOE "
            "form with the transition matrices. The propagated L starts from the initial L "
            "reduced to [0, 2 pi) and is not reduced again."
        ),
        params=(HANDLE, OFFSETS),
        returns=(
            Item("states", "ndarray, shape (M, 6)", "GEqOE states at the offsets."),
            Item(
                "stm",
                "ndarray, shape (6, 6, M)",
                "Transition matrices: entry [i, j, k] is d(element i at dt[k])/d(initial "
                "element j).",
            ),
            Item(
                "rates",
                "ndarray, shape (6, 1)",
                "The first-order rates of the six elements per normalised time unit "
                "T = sqrt(Re**3/mu) (about 806 s for the Earth); 0 for nu, which J2 leaves "
                "constant.",
            ),
        ),
        raises=(
            *HANDLE_ERRORS,
            ("RuntimeError", 'dt is not 1-D: "dt must be a 1-D array."'),
            NOT_CONVERTIBLE,
        ),
        example=(
            ">>> states, stm, rates = orbfast.evaluate_taylor_cpp(handle, np.linspace(0.0, "
            "60.0, 7))\n"
            ">>> states.shape, stm.shape, rates.shape\n"
            "((7, 6), (6, 6, 7), (6, 1))"
        ),
    ),
    "orbfast.prepare_cart_coefficients_cpp": Entry(
        summary=(
            "Prepare the first-order Taylor propagation of one Cartesian state under J2: "
            "converts it to GEqOE, prepares the handle as prepare_taylor_coefficients_cpp "
            "does, and returns the Jacobian d(GEqOE)/d(Cartesian) at the initial state, "
            "which evaluate_cart_taylor_cpp chains into Cartesian transition matrices."
        ),
        params=(
            Item(
                "y0_cart",
                "array_like, shape (6,)",
                "Initial Cartesian state (x, y, z, vx, vy, vz) in the units of Re and mu, in "
                "an inertial frame whose z axis is the body's spin axis.",
            ),
            *MODEL,
            ORDER_FIRST,
        ),
        returns=(
            Item("coeffs", "PyCapsule", "The handle, as from prepare_taylor_coefficients_cpp."),
            Item(
                "peq_py_0",
                "ndarray, shape (6, 6)",
                "d(GEqOE)/d(Cartesian) at the initial state, as get_pEqpY gives it.",
            ),
        ),
        raises=(
            (
                "RuntimeError",
                'y0_cart is not a 1-D state of 6 elements: "y0_cart must be a 1-D 6-element '
                'Cartesian state vector."',
            ),
            *PREPARE_ORDER_ERRORS,
            KEPLER_FAILURE,
            NOT_CONVERTIBLE,
        ),
        example=(
            ">>> handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y[0], J2, Re, mu)\n"
            ">>> peq_py_0.shape\n"
            "(6, 6)"
        ),
    ),
    "orbfast.evaluate_cart_taylor_cpp": Entry(
        summary=(
            "Evaluate a prepared first-order Taylor propagation at M time offsets, in "
            "Cartesian form: each propagated GEqOE state is converted with its Jacobian, and "
            "the transition matrix is d(Y)/d(GEqOE) at the offset times the GEqOE transition "
            "matrix times peq_py_0."
        ),
        params=(
            HANDLE,
            Item(
                "peq_py_0",
                "array_like, shape (6, 6)",
                "The Jacobian returned by prepare_cart_coefficients_cpp, which makes the "
                "transition matrices derivatives with respect to the initial Cartesian state "
                "(the identity makes them derivatives with respect to the initial GEqOE "
                "state).",
            ),
            Item(
                "tspan",
                "array_like, shape (M,)",
                "Time offsets from the epoch of the initial state, in the time unit of mu; "
                "any sign, any order, M may be 0.",
            ),
        ),
        returns=(
            Item(
                "states",
                "ndarray, shape (M, 6)",
                "Cartesian states (x, y, z, vx, vy, vz) at the offsets, units of Re and mu.",
            ),
            Item(
                "stm",
                "ndarray, shape (6, 6, M)",
                "Transition matrices: entry [i, j, k] is d(component i at tspan[k])/d(initial "
                "component j).",
            ),
        ),
        raises=(
            *HANDLE_ERRORS,
            ("RuntimeError", 'peq_py_0 is not (6, 6): "peq_py_0 must be shape (6, 6)."'),
            ("RuntimeError", 'tspan is not 1-D: "tspan must be a 1-D array."'),
            KEPLER_FAILURE,
            NOT_CONVERTIBLE,
        ),
        example=(
            ">>> states, stm = orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, "
            "[0.0, 30.0, 60.0])\n"
            ">>> states[2]\n"
            "array([ 6.98533608e+03,  3.17778109e+02,  3.17778109e+02, -4.88413511e-01,\n"
            "        5.28889212e+00,  5.28889212e+00])"
        ),
    ),
    "orbfast.TaylorPropagator": Entry(
        summary=(
            "Staged Taylor propagation of one state under J2, of any order from 1 to 16, with "
            "exact transition matrices: the Taylor coefficients of the six elements in time "
            "are computed once, and every evaluation is then one polynomial per element and "
            "per matrix entry at each offset. Order 1 gives the bits of the first-order "
            "functions (for a Cartesian state, when it is prograde). Propagators are "
            "immutable; any number of threads may evaluate one at once (evaluations release "
            "the interpreter lock), and they pickle as the arguments they were made from. Its "
            "elements are defined with J2 alone: for the zonal field J2..Jn use propagate()."
        ),
        example=(
            ">>> prop = orbfast.TaylorPropagator.from_cartesian(y[0], J2, Re, mu, order=8)\n"
            ">>> prop\n"
            "TaylorPropagator(order=8, from a Cartesian state, J2=0.00108262668, "
            "Re=6378.137, mu=398600.4418)"
        ),
    ),
    "orbfast.TaylorPropagator.__init__": Entry(
        summary=(
            "Prepare the propagation of the GEqOE state y0 with Taylor polynomials of degree "
            "order: the Taylor coefficients of the six elements in time are computed exactly, "
            "by Taylor-mode arithmetic on the J2 equations of motion (the Kepler equation "
            "solved order by order), with the partials with respect to the initial state "
            "carried through every operation."
        ),
        params=(
            Item(
                "y0",
                "array_like, shape (6,)",
                "Initial GEqOE state (nu, q1, q2, p1, p2, L) in the units of the model.",
            ),
            *CHECKED_MODEL,
            Item(
                "order",
                "int, default 8",
                "Degree of the Taylor polynomials in time, 1 to 16 (an integer: floats and "
                "bools are refused).",
            ),
        ),
        raises=(
            *propagator_argument_errors("y0"),
            (
                "TypeError",
                "Called on a propagator already made (propagators are immutable; so is "
                '__setstate__): "TaylorPropagator is immutable: __init__ was called on an '
                'instance that is already initialised".',
            ),
        ),
        example=(">>> orbfast.TaylorPropagator(eq[0], J2, Re, mu, order=4).order\n4"),
    ),
    "orbfast.TaylorPropagator.from_cartesian": Entry(
        summary=(
            "Prepare the propagation of the Cartesian state y0_cart, as the constructor does "
            "for its GEqOE state. evaluate_cartesian() then gives transition matrices with "
            "respect to this Cartesian state; evaluate() still gives them with respect to the "
            "initial GEqOE state. A retrograde state (h_z = x vy - y vx < 0) is propagated, "
            "at every order, as its mirror under the half-turn about the x axis, "
            "(x, -y, -z, vx, -vy, -vz), a symmetry of the J2 problem that maps inclination i "
            "to 180 deg - i, whose GEqOE stay well conditioned up to i = 180 deg: "
            "evaluate_cartesian() and error_estimate() are mapped back exactly (sign flips), "
            "evaluate() and coefficients are the mirrored orbit's, and mirrored is True."
        ),
        params=(
            Item(
                "y0_cart",
                "array_like, shape (6,)",
                "Initial Cartesian state (x, y, z, vx, vy, vz) in the units of Re and mu, in "
                "an inertial frame whose z axis is the body's spin axis.",
            ),
            *CHECKED_MODEL,
            Item("order", "int, default 8", "Degree of the Taylor polynomials in time, 1 to 16."),
        ),
        returns=(Item("propagator", "TaylorPropagator", "The prepared propagator."),),
        raises=propagator_argument_errors("y0_cart"),
        example=(
            ">>> prop = orbfast.TaylorPropagator.from_cartesian(y[0], J2, Re, mu, order=8)\n"
            ">>> prop.coefficients.shape\n"
            "(6, 9)"
        ),
    ),
    "orbfast.TaylorPropagator.evaluate": Entry(
        summary=(
            "GEqOE states and transition matrices at M offsets: one polynomial per element "
            "and per matrix entry, summed at every offset, even past the polynomials' reach. "
            "L is propagated from the initial L reduced to [0, 2 pi) and is not reduced again. "
            "For a mirrored propagator these are the elements of the mirrored orbit."
        ),
        params=(OFFSETS,),
        returns=(
            Item("states", "ndarray, shape (M, 6)", "GEqOE states (nu, q1, q2, p1, p2, L)."),
            Item(
                "stm",
                "ndarray, shape (6, 6, M)",
                "Entry [i, j, k] is d(element i at dt[k])/d(initial GEqOE element j), also "
                "for a propagator made by from_cartesian.",
            ),
        ),
        raises=PROPAGATOR_OFFSET_ERRORS,
        example=(
            ">>> eq_t, phi_eq = prop.evaluate(np.linspace(0.0, 600.0, 61))\n"
            ">>> eq_t.shape, phi_eq.shape\n"
            "((61, 6), (6, 6, 61))"
        ),
    ),
    "orbfast.TaylorPropagator.evaluate_cartesian": Entry(
        summary=(
            "Cartesian states and transition matrices at M offsets. Below 512 offsets, and at "
            "order 1, each propagated state is converted to Cartesian form with its Jacobian. "
            "From 512 offsets, orders 2 and up sum a Cartesian polynomial of the propagator, "
            "built on the first such call (about 0.15 ms), wherever it stands for the "
            "conversion; its results agree with the conversion to within 1 % of the "
            "truncation error and may differ from it in the last bits. Offsets so far beyond "
            "the polynomials' reach that the propagated elements leave the elliptic domain "
            "give rows of NaN (states and matrices), at about the cost of an offset inside, "
            "while the other offsets are evaluated as usual. A mirrored propagator's results "
            "are mapped back to the frame of its state: S y and S Phi S, with "
            "S = diag(1, -1, -1, 1, -1, -1)."
        ),
        params=(OFFSETS,),
        returns=(
            Item(
                "states",
                "ndarray, shape (M, 6)",
                "Cartesian states (x, y, z, vx, vy, vz) in the units of Re and mu.",
            ),
            Item(
                "stm",
                "ndarray, shape (6, 6, M)",
                "Entry [i, j, k] is d(Cartesian component i at dt[k])/d(initial component j) "
                "of the state the propagator was made from: Cartesian for from_cartesian(), "
                "GEqOE otherwise.",
            ),
        ),
        raises=PROPAGATOR_OFFSET_ERRORS,
        example=(
            ">>> cart, phi = prop.evaluate_cartesian([0.0, 600.0])\n"
            ">>> cart[1]\n"
            "array([ 5.58252562e+03,  2.96207865e+03,  2.96150292e+03, -4.56414422e+00,\n"
            "        4.22401033e+00,  4.22120498e+00])"
        ),
    ),
    "orbfast.TaylorPropagator.error_estimate": Entry(
        summary=(
            "Estimated position error of the propagated states: the first two terms the "
            "truncation leaves out, mapped to position at the propagated state. It is within "
            "a factor of a few of the true error of this propagation, and does not include "
            "the error of the J2 model itself."
        ),
        params=(OFFSETS,),
        returns=(
            Item(
                "error",
                "ndarray, shape (M,)",
                "Estimated position error in the length unit of Re; inf where the propagated "
                "elements leave the elliptic domain.",
            ),
        ),
        raises=PROPAGATOR_OFFSET_ERRORS,
        example=(
            ">>> prop.error_estimate([300.0, 600.0]) * 1e3  # metres\n"
            "array([0.00108662, 0.52364291])"
        ),
    ),
    "orbfast.propagate": Entry(
        summary=(
            "Propagate one Cartesian state under J2, or the zonal field J2..Jn, over any span: "
            "Taylor series of the Cartesian equations of motion, stepping outward from the "
            "epoch in each direction, each step as long as its local error estimate stays "
            "within tol/2; the transition matrices come from the variational equations. After "
            "each step the velocity is rescaled to keep the state's energy (the field's "
            "potential included), so that the along-track "
            "error grows linearly with time, not quadratically. Over a span the steps' "
            "errors add up: measured from LEO to e = 0.9999 over 1 to 30 days, the largest "
            "position error stays within half of tol times the number of steps. A time's "
            "results do "
            "not depend on the other times of t, and are the same bits in the AVX2 and the "
            "baseline builds. Releases the interpreter lock; Ctrl-C stops the call within "
            "0.1 s."
        ),
        params=(
            Item(
                "y0_cart",
                "array_like, shape (6,)",
                "Initial Cartesian state (x, y, z, vx, vy, vz) in the units of Re and mu, in "
                "an inertial frame whose z axis is the body's spin axis. Checked whether or "
                "not t holds a time: it must be finite, off the centre, and bound (negative "
                "energy, the field's terms included).",
            ),
            Item(
                "t",
                "array_like, shape (M,), or float",
                SPAN_TIMES.text + " A single time (a scalar) is a grid of one: states (1, 6) "
                "and matrices (6, 6, 1).",
            ),
            *SPAN_MODEL,
            SPAN_ORDER,
            SPAN_TOL,
            SPAN_PROGRESS,
            Item(
                "return_info",
                "bool, default False",
                "Also return the dict info. Its estimate costs a second propagation: about 2 "
                "to 3 times the time of the call without matrices, 25% more with them.",
            ),
        ),
        returns=(
            Item(
                "states",
                "ndarray, shape (M, 6)",
                "Cartesian states at the times t, in the units of Re and mu; exactly y0_cart "
                "at t = 0 (and -0.0).",
            ),
            Item(
                "stm",
                "ndarray, shape (6, 6, M)",
                "Entry [i, j, k] is d(component i at t[k])/d(component j of y0_cart); "
                "exactly the identity at t = 0.",
            ),
            Item(
                "info",
                "dict, with return_info=True only",
                '"steps" (int): the steps taken, both directions together; '
                '"error_estimate" (float): the largest position distance, over the outputs, '
                "from a second propagation (states only) with a thousandth of tol and the "
                "order max(order, automatic order of tol/1000), in the length unit of Re. "
                "Measured within 0.35 to 1.9 times the true error at every tol down to the "
                "rounding floor, typically 0.9 to 1.0 times.",
            ),
        ),
        raises=(
            (
                "TypeError",
                'An argument of the wrong type, named in the message: "y0_cart must be an '
                f'array-like of numbers, got str", {SPAN_TYPE_ERRORS}. Masked and object '
                'arrays are refused: "y0_cart must be an array-like of numbers, got a masked '
                'array", "t must be an array-like of numbers, got an object array".',
            ),
            (
                "ValueError",
                'A value out of range, named in the message: "y0_cart must be a single state '
                f'of shape (6,), got shape (1, 6)", {SPAN_VALUE_ERRORS}; a state that is not '
                'a bound orbit: "y0_cart is not the state of a bound orbit: its position and '
                'velocity are not finite, its radius is zero, or its energy is not negative".',
            ),
            (
                "RuntimeError",
                "No step meets tol, when tol is below 16 DBL_EPSILON times the orbit's "
                "semi-major axis (what double precision resolves) or the orbit falls into the "
                'centre: "propagation failed: no step meets tol=1e-30 (tol is below what '
                "double precision resolves for this orbit, or the orbit falls into the "
                'centre)"; the span needs more than a million steps in one direction, '
                "refused before any step when even steps of a quarter period would be more: "
                '"propagation refused: the span needs more than 1000000 steps at this order '
                'and tol (a larger order or tol takes longer steps)".',
            ),
            SPAN_STOPPED,
        ),
        example=(
            ">>> t = np.arange(0.0, 86400.0 + 1.0, 3600.0)  # one day, hourly\n"
            ">>> states, stm, info = orbfast.propagate(y[0], t, J2, Re, mu, return_info=True)\n"
            '>>> states.shape, stm.shape, info["steps"]\n'
            "((25, 6), (6, 6, 25), 157)\n"
            ">>> print(f\"{info['error_estimate'] * 1e6:.1f} mm\")  # estimated error, tol 1 mm\n"
            "2.3 mm"
        ),
    ),
    "orbfast.propagate_many": Entry(
        summary=(
            "propagate() for each of N states over one time grid, spread over worker "
            "threads: each state's results are the bits propagate() gives it, for any number "
            "of threads. Four states run side by side in the lanes of packed vectors. A "
            "state that cannot be propagated gets rows of NaN and its status, without "
            "losing the others. Memory: the results (N M 6 doubles, and N 36 M more with "
            "the matrices) and a small scratch per thread. Releases the interpreter lock; "
            "Ctrl-C stops the call within 0.1 s."
        ),
        params=(
            Item(
                "Y0_cart",
                "array_like, shape (N, 6) or (6,)",
                "Initial Cartesian states in the units of Re and mu; N may be 0, and a single "
                "state (6,) counts as N = 1 (Y then (1, M, 6)). Each is "
                "checked as propagate() checks y0_cart, and one that fails gets status 1.",
            ),
            Item(
                "t",
                "array_like, shape (M,)",
                "Times from the epoch of every state, as for propagate().",
            ),
            *SPAN_MODEL,
            Item("order", "int or None, default None", "As for propagate()."),
            Item("tol", "float, default 1e-6", "As for propagate()."),
            Item(
                "transition",
                "bool, default False",
                "Also return the transition matrices PHI.",
            ),
            Item(
                "threads",
                "int or None, default None",
                "Worker threads, 1 to 4096, the calling thread one of them; None: the cores "
                "the caller may run on (its CPU affinity).",
            ),
            Item(
                "return_status",
                "bool, default False",
                "Also return the status of each state. Without it, a RuntimeWarning says how "
                "many states failed and which is the first.",
            ),
            Item("progress", "None, bool or callable, default None", "As for propagate()."),
            Item(
                "return_info",
                "bool, default False",
                "Also return the dict info (last); its estimate costs a second propagation, "
                "as for propagate().",
            ),
        ),
        returns=(
            Item("Y", "ndarray, shape (N, M, 6)", "Cartesian states of each state at t."),
            Item(
                "PHI",
                "ndarray, shape (N, 6, 6, M)",
                "With transition=True: the transition matrices of each state, laid out as "
                "propagate()'s.",
            ),
            Item(
                "status",
                "ndarray of int8, shape (N,)",
                "With return_status=True: 0 propagated, 1 not a bound orbit (not finite, at "
                "the centre, or energy not negative), 3 no step meets tol, 4 the span needs "
                "more than a million steps in one direction. 2 is no longer produced (the "
                "propagation solves no Kepler equation).",
            ),
            Item(
                "info",
                "dict, with return_info=True only",
                '"steps" (ndarray of uint64, shape (N,)) and "error_estimate" (ndarray of '
                "float64, shape (N,)), each state's as propagate() gives them; the estimate "
                "is NaN for a state that failed, and where the second propagation needs "
                "more than a million steps.",
            ),
        ),
        raises=(
            (
                "TypeError",
                'An argument of the wrong type, named in the message: "Y0_cart must be an '
                'array-like of numbers, got object", "threads must be an integer or None, got '
                f'float", {SPAN_TYPE_ERRORS}. Masked and object arrays are refused, as by '
                "propagate().",
            ),
            (
                "ValueError",
                'A value out of range, named in the message: "Y0_cart must be states of '
                'shape (N, 6), got shape (5,)", "threads must be between 1 and 4096, got 0", '
                f"{SPAN_VALUE_ERRORS}. A state that cannot be propagated is a status, not an "
                "error.",
            ),
            SPAN_STOPPED,
        ),
        example=(
            ">>> Y, status, info = orbfast.propagate_many(\n"
            "...     np.array([y[0], [7000.0, 0.0, 0.0, 0.0, 12.0, 0.0]]),  # the second unbound\n"
            "...     [0.0, 600.0], J2, Re, mu, return_status=True, return_info=True)\n"
            '>>> Y.shape, status, info["steps"]\n'
            "((2, 2, 6), array([0, 1], dtype=int8), array([1, 0], dtype=uint64))"
        ),
    ),
    "orbfast.elements_to_cartesian": Entry(
        summary=(
            "Cartesian states of classical (Keplerian, two-body) elements of elliptic orbits: "
            "the perifocal position and velocity of the ellipse, rotated by Rz(RAAN) Rx(i) "
            "Rz(argument of perigee) into the frame whose equator and x axis the inclination "
            "and node are measured from. A mean anomaly is taken to the eccentric one by "
            "Newton's method kept inside the bracket [M - e, M + e] (bisection where a step "
            "would leave it), which converges for every 0 <= e < 1, e = 0.99 at perigee "
            "included. No J2: these are osculating two-body elements, not mean elements. "
            "Vectorised over rows; holds the interpreter lock."
        ),
        params=(
            Item(
                "elements",
                "array_like, shape (N, 6) or (6,)",
                "Rows (a, e, i, RAAN, argument of perigee, anomaly): the semi-major axis a in "
                "the length unit of mu, the eccentricity e, angles in rad (any finite value). "
                "A row with e outside [0, 1), a <= 0 or a non-finite entry gives a row of NaN. "
                "A single row (6,) counts as N = 1; N may be 0.",
            ),
            Item(
                "mu",
                "float",
                "Gravitational parameter in length unit**3 / time unit**2 (398600.4418 for "
                "the Earth in km and s); positive and finite.",
            ),
            Item(
                "anomaly",
                "str, default 'mean'",
                "What the sixth element is: 'mean', 'eccentric' or 'true' anomaly.",
            ),
        ),
        returns=(
            Item(
                "y",
                "ndarray, shape (N, 6)",
                "Cartesian states (x, y, z, vx, vy, vz) in the units of mu.",
            ),
        ),
        raises=(
            (
                "TypeError",
                'An argument of the wrong type, named in the message: "elements must be an '
                'array-like of numbers, got str", "mu must be a real number, got str", '
                '"anomaly must be a str, got int".',
            ),
            (
                "ValueError",
                'A value out of range, named in the message: "elements must be element rows '
                'of shape (N, 6) or (6,), got shape (5,)", "mu must be a positive finite '
                "gravitational parameter, got 0.0\", \"anomaly must be 'mean', 'eccentric' "
                "or 'true', got 'M'\".",
            ),
        ),
        example=(
            ">>> iss = [6778.0, 0.0005, np.radians(51.6), 0.0, 0.0, 0.0]  # a, e, i, ...\n"
            ">>> print(np.array2string(orbfast.elements_to_cartesian(iss, mu) + 0.0, precision=3,\n"
            "...                        suppress_small=True))  # at perigee, on the node\n"
            "[[6774.611    0.       0.       0.       4.766    6.013]]"
        ),
    ),
    "orbfast.cartesian_to_elements": Entry(
        summary=(
            "Osculating classical elements of Cartesian states, from first principles: the "
            "semi-major axis from the energy, the eccentricity vector, the angular momentum "
            "and the node. The inverse of elements_to_cartesian() for elliptic orbits: a "
            "round trip gives the state back to rounding, circular and equatorial orbits "
            "included. Conventions where an angle is undefined: an equatorial orbit (sin i "
            "below 32 DBL_EPSILON, i = 0 or 180 degrees) has RAAN = 0 and its argument of "
            "perigee measured from the x axis in the direction of motion; a circular orbit (e "
            "below 32 DBL_EPSILON) has argument of perigee = 0 and its anomaly measured from "
            "the node (from the x axis if it is also equatorial). No J2 term enters. "
            "Vectorised over rows; holds the interpreter lock."
        ),
        params=(
            Item(
                "y",
                "array_like, shape (N, 6) or (6,)",
                "Cartesian states (x, y, z, vx, vy, vz) in the units of mu. A state that is "
                "not a bound orbit (energy >= 0), at the centre, on a line through it (zero "
                "angular momentum) or not finite gives a row of NaN. A single state (6,) "
                "counts as N = 1; N may be 0.",
            ),
            Item("mu", "float", "As for elements_to_cartesian()."),
            Item(
                "anomaly",
                "str, default 'mean'",
                "Which anomaly the sixth element is: 'mean', 'eccentric' or 'true'.",
            ),
        ),
        returns=(
            Item(
                "elements",
                "ndarray, shape (N, 6)",
                "Rows (a, e, i, RAAN, argument of perigee, anomaly): i in [0, pi], the other "
                "angles in [0, 2 pi).",
            ),
        ),
        raises=(
            (
                "TypeError",
                'An argument of the wrong type, named in the message: "y must be an array-like '
                'of numbers, got str", "mu must be a real number, got str", "anomaly must be a '
                'str, got int".',
            ),
            (
                "ValueError",
                'A value out of range, named in the message: "y must be states of shape (N, 6) '
                'or (6,), got shape (5,)", "mu must be a positive finite gravitational '
                "parameter, got 0.0\", \"anomaly must be 'mean', 'eccentric' or 'true', got "
                "'M'\".",
            ),
        ),
        example=(
            ">>> el = orbfast.cartesian_to_elements(y, mu, anomaly='true')  # at apogee\n"
            ">>> print(np.array2string(el, precision=4, suppress_small=True))\n"
            "[[6907.4541    0.0134    0.7854    0.        3.1416    3.1416]]"
        ),
    ),
    "orbfast.propagate_covariance": Entry(
        summary=(
            "Linear covariance propagation along the transition matrices of propagate() or "
            "propagate_many(): P_k = PHI_k P0 PHI_k^T at every time t[k]. The upper triangle "
            "is computed and mirrored, so every P_k is exactly symmetric. A state that could "
            "not be propagated (rows of NaN) gets covariances of NaN."
        ),
        params=(
            Item(
                "PHI",
                "array_like, shape (6, 6, M) or (N, 6, 6, M)",
                "Transition matrices as propagate() and propagate_many(transition=True) give "
                "them, the time index last.",
            ),
            Item(
                "P0",
                "array_like, shape (6, 6) or (N, 6, 6)",
                "Covariance of the initial state(s) in Cartesian components (units of Re and "
                "mu, squared); one (6, 6) for every state, or one per state of a 4-D PHI. "
                "Not checked for symmetry or definiteness.",
            ),
        ),
        returns=(
            Item(
                "P",
                "ndarray, shape (M, 6, 6) or (N, M, 6, 6)",
                "The covariance at each time, the time index before the matrix (P[k] is a "
                "covariance matrix): (M, 6, 6) for a 3-D PHI, (N, M, 6, 6) for a 4-D one.",
            ),
        ),
        raises=(
            ("TypeError", '"PHI must be an array-like of numbers, got str" (likewise P0).'),
            (
                "ValueError",
                'A shape that does not fit: "PHI must be transition matrices of shape (6, 6, '
                'M) or (N, 6, 6, M), got shape (6, 6)", "P0 must be a covariance of shape (6, '
                '6), got shape (1, 6, 6)", "P0 must be a covariance of shape (6, 6) or (N, 6, '
                '6) with the N of PHI (2), got shape (3, 6, 6)".',
            ),
        ),
        example=(
            ">>> states, stm = orbfast.propagate(y[0], [0.0, 600.0], J2, Re, mu)\n"
            ">>> P = orbfast.propagate_covariance(stm, np.diag([1e-2] * 3 + [1e-8] * 3))\n"
            ">>> P.shape, bool((P == P.transpose(0, 2, 1)).all())\n"
            "((2, 6, 6), True)"
        ),
    ),
    "orbfast.rtn_difference": Entry(
        summary=(
            "State differences y - y_ref in the radial / along-track / cross-track (RTN, "
            "also RSW or RIC) frame of each reference state: R along the reference "
            "position, N along its angular momentum r x v, T = N x R (along the velocity "
            "for a circular orbit). The position and the velocity differences are both "
            "rotated by that frame (components of the inertial difference: the frame's own "
            "rotation adds no term). Any leading shape: the (M, 6) states of propagate(), "
            "the (N, M, 6) of propagate_many()."
        ),
        params=(
            Item("y", "array_like, shape (..., 6)", "Cartesian states."),
            Item(
                "y_ref",
                "array_like, shape (..., 6)",
                "Reference states, the shape of y. One with r = 0, zero angular momentum or "
                "a non-finite entry gives a row of NaN.",
            ),
        ),
        returns=(
            Item(
                "d",
                "ndarray, the shape of y",
                "(dR, dT, dN, dvR, dvT, dvN) of each difference.",
            ),
        ),
        raises=(
            ("TypeError", '"y must be an array-like of numbers, got str" (likewise y_ref).'),
            (
                "ValueError",
                '"y must be states of shape (..., 6), got shape (5,)", "y_ref must be '
                'reference states of shape (2, 6) (one per state of y), got shape (6,)".',
            ),
        ),
        example=(
            ">>> ahead = y + [0.0, 0.0, 0.0, 0.0, 1e-3, 0.0]  # 1 m/s more along y\n"
            ">>> orbfast.rtn_difference(ahead, y).round(6)\n"
            "array([[ 0.      ,  0.      ,  0.      ,  0.      ,  0.000707, -0.000707]])"
        ),
    ),
    "orbfast.rtn_covariance": Entry(
        summary=(
            "Cartesian covariances in the RTN frame of reference states (the frame of "
            "rtn_difference()): T P T^T with T = diag(B, B), B the rotation whose rows are "
            "R, T and N. Exactly symmetric (the upper triangle mirrored). Any leading shape: "
            "the (M, 6, 6) of propagate_covariance() with the (M, 6) states of propagate(), "
            "its (N, M, 6, 6) with the (N, M, 6) of propagate_many()."
        ),
        params=(
            Item("P", "array_like, shape (..., 6, 6)", "Cartesian covariances."),
            Item(
                "y_ref",
                "array_like, shape (..., 6)",
                "Reference states, one per matrix of P (the leading shape of P). One with r "
                "= 0, zero angular momentum or a non-finite entry gives a matrix of NaN.",
            ),
        ),
        returns=(Item("P_rtn", "ndarray, the shape of P", "The covariances in RTN components."),),
        raises=(
            ("TypeError", '"P must be an array-like of numbers, got str" (likewise y_ref).'),
            (
                "ValueError",
                '"P must be covariances of shape (..., 6, 6), got shape (6, 5)", "y_ref must '
                'be reference states of shape (2, 6) (one per matrix of P), got shape (6,)".',
            ),
        ),
        example=(
            ">>> P = np.diag([1.0, 4.0, 9.0, 0.0, 0.0, 0.0])  # km^2: x, y, z\n"
            ">>> np.diag(orbfast.rtn_covariance(P, y[0])[:3, :3]).round(3)  # R, T, N\n"
            "array([1. , 6.5, 6.5])"
        ),
    ),
    "orbfast.Status": Entry(
        summary=(
            "The codes of the int8 status array of propagate_many(return_status=True), as an "
            "IntEnum: PROPAGATED = 0, NOT_BOUND = 1 (not finite, at the centre, or energy "
            "not negative), KEPLER_FAILURE = 2 (retired: no longer produced, the propagation "
            "solves no Kepler equation; the code keeps its meaning), NO_STEP = 3 (no step "
            "meets tol), TOO_MANY_STEPS = 4 (more than a million steps in one direction). "
            "The array stays int8: Status(code) names one code, status == Status.NOT_BOUND "
            "compares elementwise, and each member's .message is its one-line meaning."
        ),
        example=(
            ">>> _, status = orbfast.propagate_many(\n"
            "...     [y[0], [7000.0, 0.0, 0.0, 0.0, 12.0, 0.0]], [600.0], J2, Re, mu,\n"
            "...     return_status=True)\n"
            ">>> [orbfast.Status(code).name for code in status]\n"
            "['PROPAGATED', 'NOT_BOUND']\n"
            ">>> orbfast.Status.NOT_BOUND.message\n"
            "'not a bound orbit: the position or velocity is not finite, the radius is zero, or "
            "the energy (the potential of the field included) is not negative'"
        ),
    ),
    "orbfast.Body": Entry(
        summary=(
            "The model parameters of a central body as a named tuple (J2, Re, mu), in the "
            "order every call takes them: orbfast.propagate(y0, t, *body). Make one for "
            "another body or other units, e.g. Body(J2, Re * 1e3, mu * 1e9) for the Earth "
            "in metres."
        ),
        params=(J2, RE, MU),
    ),
    "orbfast.EARTH": Entry(
        summary=(
            "Body(J2=1.08262668e-3, Re=6378.137, mu=398600.4418): the Earth in km and s, "
            "the values every example of this documentation uses. Re and mu are those of "
            "WGS 84 (the equatorial radius, and the gravitational parameter with the "
            "atmosphere, as in EGM96); J2 is EGM96's unnormalised second zonal coefficient, "
            "-sqrt(5) times its normalised C20 = -4.84165371736e-4, to nine digits. "
            "Pass it as *orbfast.EARTH wherever J2, Re, mu go."
        ),
        example=(
            ">>> orbfast.EARTH.Re\n"
            "6378.137\n"
            ">>> states, stm = orbfast.propagate(y[0], 60.0, *orbfast.EARTH)  # a scalar t\n"
            ">>> states.shape, stm.shape\n"
            "((1, 6), (6, 6, 1))"
        ),
    ),
    "orbfast.ZonalBody": Entry(
        summary=(
            "A zonal field of a central body as a named tuple (J, Re, mu), J = (J2, J3, ..., "
            "Jn) its unnormalised zonal coefficients, n from 2 to 8, in the order propagate() "
            "and propagate_many() take the model: orbfast.propagate(y0, t, *body). The "
            "TaylorPropagator and the element functions are defined with J2 alone and do not "
            "take it."
        ),
        params=(
            Item("J", "tuple of float", "The zonal coefficients J2, J3, ..., Jn."),
            RE,
            MU,
        ),
    ),
    "orbfast.EARTH_ZONAL": Entry(
        summary=(
            "ZonalBody(J=(1.08262668e-3, -2.53265649e-6, -1.61962159e-6, -2.27296083e-7, "
            "5.40681239e-7), Re=6378.137, mu=398600.4418): the Earth's zonal field to degree "
            "6 in km and s, EGM96's unnormalised J2..J6 (each -sqrt(2n + 1) times the "
            "normalised Cn0) with orbfast.EARTH's Re and mu. Over a day it moves a 500 km LEO "
            "about 2.7 km from where J2 alone puts it. Pass it as *orbfast.EARTH_ZONAL to "
            "propagate() and propagate_many()."
        ),
        example=(
            ">>> len(orbfast.EARTH_ZONAL.J)  # J2..J6\n"
            "5\n"
            ">>> states, stm = orbfast.propagate(y[0], [0.0, 600.0], *orbfast.EARTH_ZONAL)\n"
            ">>> states.shape\n"
            "(2, 6)"
        ),
    ),
    "derivfast.derivatives_of_inverse": Entry(
        summary=(
            "Time derivatives of f(t) = 1/a(t) from those of a(t), at one instant: n "
            "elements of a (orders 0 to n - 1, n up to 5) give orders 0 to n - 1 of f. A zero "
            "a(t) gives inf or NaN, not an error."
        ),
        params=(A_VECTOR, DO_ONE),
        returns=(
            Item(
                "f",
                "ndarray, shape (n,), or float",
                "Element k is the k-th time derivative of 1/a; with do_one=True only order "
                "n - 1, as a float. An empty a_vector gives the float 0.0 in both modes.",
            ),
        ),
        raises=(
            (
                "RuntimeError",
                'More than 5 elements: "Derivatives of inverse beyond 4th order not '
                'implemented for do_one=False." (with do_one=True: "Derivatives of inverse '
                'beyond 4th order not implemented for do_one=True.").',
            ),
            NOT_CONVERTIBLE,
        ),
        example=(
            ">>> derivfast.derivatives_of_inverse([2.0, 1.0])\n"
            "array([ 0.5 , -0.25])\n"
            ">>> derivfast.derivatives_of_inverse([2.0, 1.0], do_one=True)\n"
            "-0.25"
        ),
    ),
    "derivfast.derivatives_of_inverse_wrt_param": Entry(
        summary=(
            "Partial derivatives, with respect to one parameter p, of the time derivatives "
            "of f(t) = 1/a(t): n elements (n up to 5) give orders 0 to n - 1."
        ),
        params=(A_VECTOR, A_D_VECTOR, DO_ONE),
        returns=(
            Item(
                "df_dp",
                "ndarray, shape (n,), or float",
                "Element k is d(k-th time derivative of 1/a)/dp; with do_one=True only order "
                "n - 1, as a float. An empty a_vector gives the float 0.0 in both modes.",
            ),
        ),
        raises=(
            SIZES_DIFFER,
            (
                "RuntimeError",
                'More than 5 elements: "Beyond 4th order not implemented." (with '
                'do_one=True: "Only up to 4th-order available").',
            ),
            NOT_CONVERTIBLE,
        ),
        example=(
            ">>> derivfast.derivatives_of_inverse_wrt_param([2.0, 1.0], [1.0, 0.0])\n"
            "array([-0.25,  0.25])"
        ),
    ),
    "derivfast.derivatives_of_product": Entry(
        summary=(
            "Time derivatives of f(t) = a(t) a'(t) from those of a(t), at one instant: n "
            "elements of a (n up to 6) give orders 0 to n - 2 of f."
        ),
        params=(A_VECTOR, DO_ONE),
        returns=(
            Item(
                "f",
                "ndarray, shape (n - 1,), or float",
                "Element k is the k-th time derivative of a a'; with do_one=True only order "
                "n - 2, as a float. Fewer than two elements give an empty array (0.0 with "
                "do_one=True).",
            ),
        ),
        raises=(
            (
                "RuntimeError",
                'More than 6 elements: "Derivatives of product beyond 5th order not implemented."',
            ),
            NOT_CONVERTIBLE,
        ),
        example=(">>> derivfast.derivatives_of_product([2.0, 3.0, 5.0])\narray([ 6., 19.])"),
    ),
    "derivfast.derivatives_of_product_wrt_param": Entry(
        summary=(
            "Partial derivatives, with respect to one parameter p, of the time derivatives "
            "of f(t) = a(t) a'(t): n elements (n up to 6) give orders 0 to n - 2."
        ),
        params=(A_VECTOR, A_D_VECTOR, DO_ONE),
        returns=(
            Item(
                "df_dp",
                "ndarray, shape (n - 1,), or float",
                "Element k is d(k-th time derivative of a a')/dp; with do_one=True only order "
                "n - 2, as a float. Fewer than two elements give an empty array (0.0 with "
                "do_one=True).",
            ),
        ),
        raises=(
            SIZES_DIFFER,
            (
                "RuntimeError",
                'More than 6 elements: "Partials of product derivatives beyond 5th order not '
                'implemented."',
            ),
            NOT_CONVERTIBLE,
        ),
        example=(
            ">>> derivfast.derivatives_of_product_wrt_param([2.0, 3.0], [1.0, 0.0])\narray([3.])"
        ),
    ),
}


# How the API pages group the functions of each module, in the order they show them: what
# the package does best first. A module's functions that no group names follow the groups
# under "More functions", in the table's order.
PAGE_GROUPS: dict[str, tuple[tuple[str, tuple[str, ...]], ...]] = {
    "orbfast": (
        ("Propagation over any span", ("orbfast.propagate", "orbfast.propagate_many")),
        ("Staged propagation of any order", ("orbfast.TaylorPropagator",)),
        (
            "Element kernels: Kepler solver, conversions and their Jacobians",
            (
                "orbfast.rv2geqoe",
                "orbfast.geqoe2rv",
                "orbfast.get_pEqpY",
                "orbfast.get_pYpEq",
                "orbfast.solve_kep_gen",
            ),
        ),
        (
            "First-order staged propagation",
            (
                "orbfast.prepare_cart_coefficients_cpp",
                "orbfast.evaluate_cart_taylor_cpp",
                "orbfast.prepare_taylor_coefficients_cpp",
                "orbfast.evaluate_taylor_cpp",
            ),
        ),
    ),
}


# --- Rendering. --------------------------------------------------------------------------------


def wrap(text: str, width: int, indent: str = "") -> list[str]:
    """Greedy line filling of one paragraph (no hyphenation, words never split)."""
    lines: list[str] = []
    line = ""
    for word in text.split():
        if line and len(indent) + len(line) + 1 + len(word) > width:
            lines.append(indent + line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    if line:
        lines.append(indent + line)
    return lines


def docstring_sections(entry: Entry, width: int = 88, with_summary: bool = True) -> list[str]:
    """The description and the Parameters / Returns / Raises sections of one entry, in the
    NumPy docstring layout that editors render, without indentation."""
    out = wrap(entry.summary, width) if with_summary else []
    for heading, items in (("Parameters", entry.params), ("Returns", entry.returns)):
        if items:
            out += ["", heading, "-" * len(heading)] if out else [heading, "-" * len(heading)]
            for item in items:
                out.append(f"{item.name} : {item.kind}")
                out += wrap(item.text, width, "    ")
    if entry.raises:
        out += ["", "Raises", "------"] if out else ["Raises", "------"]
        for exception, when in entry.raises:
            out.append(exception)
            out += wrap(when, width, "    ")
    return out
