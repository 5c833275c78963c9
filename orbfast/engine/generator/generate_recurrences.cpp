// generate_recurrences - the build-time program that turns the models' equations of
// motion into the Taylor recurrences their engines run.
//
//     generate_recurrences cartesian OUTPUT.hpp   # the J2 acceleration (j2_model.hpp)
//     generate_recurrences zonalD OUTPUT.hpp      # the zonal acceleration to degree D = 6
//                                                 # or 8 (zonal_model.hpp)
//     generate_recurrences geqoe OUTPUT.hpp       # the J2 rates of the GEqOE (j2_rates.hpp)
//
// It evaluates a model's template on the recording type Symbol, which yields the
// decomposition of the dynamics into single operations, and writes for every operation
// the recurrence of its Taylor coefficient K as straight-line code: the template
// `pass<K>` of the values, and `tangent_pass<K>` of their derivatives (forward mode: the
// tangent of each operation from its operands' values and tangents; the directions are
// those of the engine's tangent type). An engine instantiates each pass once per order K.
// Nothing is looked up or called per operation at run time.
//
// A node is one of four kinds: a literal of the model (written into the code), a
// constant of the model (k[], given per call and folded: fold_constants), an invariant
// (computed from quantities constant in time, such as the GEqOE mean motion, once per
// series at K = 0: an operation with it costs one product per coefficient, not a
// convolution), or a series.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orbfast/engine/generator/expression_graph.hpp"
#include "orbfast/engine/j2_model.hpp"
#include "orbfast/engine/zonal_model.hpp"
#include "orbfast/taylor/j2_rates.hpp"

using namespace kelvane_generate;

namespace {

std::string hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

std::string at(const std::string& series, const std::string& k) {
    return series + "[" + k + "]";
}

// The recurrences of a pass with its order K known at run time: the same text with the
// run-time forms of the series helpers and of the tests of K.
std::string at_run_time(std::string code) {
    const std::pair<std::string, std::string> forms[] = {
        {"if constexpr (K == 0)", "if (K == 0)"},
        {"series::product<K>(", "series::runtime::product(K, "},
        {"series::tangent_quotient<K>(", "series::runtime::tangent_quotient(K, "},
        {"series::tangent_root<K>(", "series::runtime::tangent_root(K, "},
    };
    for (const auto& [from, to] : forms) {
        for (std::size_t at = code.find(from); at != std::string::npos;
             at = code.find(from, at)) {
            code.replace(at, from.size(), to);
            at += to.size();
        }
    }
    if (code.find("<K>") != std::string::npos) {
        throw std::logic_error("a series helper without a run-time form");
    }
    return code;
}

enum class Class { literal, constant, invariant, series };

// How a model's input appears in the engine: its value (a series array, or, for an
// invariant, a scalar) and its tangent (a series array, or a constant).
struct Input {
    bool invariant;
    std::string value;    // series array, or the scalar of an invariant
    std::string tangent;  // series array, or the constant tangent
    bool constant_tangent;
};

class Recurrences {
public:
    Recurrences(const Graph& g, int constants, std::vector<Input> inputs)
        : g_(g), constants_(constants), inputs_(std::move(inputs)) {}

    Class kind(int id) const {
        const auto found = class_.find(id);
        if (found != class_.end()) return found->second;
        const Node& n = g_.node(id);
        Class c;
        if (n.kind == Kind::literal) {
            c = Class::literal;
        } else if (n.kind == Kind::constant) {
            c = Class::constant;
        } else if (n.kind == Kind::input) {
            c = inputs_.at(static_cast<std::size_t>(n.index)).invariant ? Class::invariant
                                                                        : Class::series;
        } else {
            c = kind(n.a);
            if (n.b >= 0) {
                const Class b = kind(n.b);
                c = static_cast<int>(b) > static_cast<int>(c) ? b : c;
            }
            if (c == Class::literal) c = Class::constant;  // folding left no literal op
        }
        class_[id] = c;
        return c;
    }
    bool scalar(int id) const { return kind(id) != Class::series; }
    bool has_tangent(int id) const {
        return kind(id) == Class::invariant || kind(id) == Class::series;
    }
    bool constant_tangent(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::input)
            return inputs_.at(static_cast<std::size_t>(n.index)).constant_tangent;
        return kind(id) == Class::invariant;
    }

    // Take in `id` and everything it is computed from.
    void require(int id) {
        if (seen_.count(id)) return;
        seen_.insert(id);
        const Node& n = g_.node(id);
        if (n.a >= 0) require(n.a);
        if (n.b >= 0) require(n.b);
        if (n.kind == Kind::input || n.kind == Kind::literal) return;
        switch (kind(id)) {
            case Class::constant:
                if (n.kind != Kind::constant) constant_[id] = -1;
                break;
            case Class::invariant:
                invariant_[id] = -1;
                break;
            case Class::series:
                series_[id] = -1;
                break;
            default:
                break;
        }
    }

    // Number every kind of node in id order (operands before results).
    void number() {
        int next = constants_;
        for (auto& [id, i] : constant_) i = next++;
        folded_ = next;
        int c = 0;
        for (auto& [id, i] : invariant_) i = c++;
        int s = 0;
        for (auto& [id, i] : series_) {
            i = s++;
            const Node& n = g_.node(id);
            if (n.kind == Kind::sqrt || (n.kind == Kind::div && !scalar(n.b))) {
                inverse_[id] = inverses_++;
            }
        }
    }

    int folded() const { return folded_; }
    int invariants() const { return static_cast<int>(invariant_.size()); }
    int series_count() const { return static_cast<int>(series_.size()); }
    int inverses() const { return inverses_; }
    int series_slot(int id) const { return series_.at(id); }

    // ---- names --------------------------------------------------------------------

    std::string scalar_value(int id) const {
        const Node& n = g_.node(id);
        switch (kind(id)) {
            case Class::literal:
                return hex(n.value);
            case Class::constant:
                return "k[" +
                       std::to_string(n.kind == Kind::constant ? n.index : constant_.at(id)) +
                       "]";
            case Class::invariant:
                if (n.kind == Kind::input)
                    return inputs_.at(static_cast<std::size_t>(n.index)).value;
                return "w.c[" + std::to_string(invariant_.at(id)) + "]";
            default:
                throw std::logic_error("not a scalar");
        }
    }
    std::string series_value(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::input) return inputs_.at(static_cast<std::size_t>(n.index)).value;
        return "w.n[" + std::to_string(series_.at(id)) + "]";
    }
    // The value's coefficients as the layout M reads them beside tangents.
    std::string read(int id) const { return "M::value(" + series_value(id) + ")"; }
    std::string inverse(int id) const {
        return "w.inv[" + std::to_string(inverse_.at(id)) + "]";
    }
    std::string tangent_constant(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::input) return inputs_.at(static_cast<std::size_t>(n.index)).tangent;
        return "d.c[" + std::to_string(invariant_.at(id)) + "]";
    }
    std::string tangent_series(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::input) return inputs_.at(static_cast<std::size_t>(n.index)).tangent;
        return "d.t[" + std::to_string(series_.at(id)) + "]";
    }

    // ---- constants ----------------------------------------------------------------

    void emit_folding(std::ostream& out) const {
        for (const auto& [id, index] : constant_) {
            out << "    k[" << index
                << "] = " << scalar_op(id, [&](int x) { return scalar_value(x); }) << ";\n";
        }
    }

    // ---- values -------------------------------------------------------------------

    // The K = 0 computations of the invariants, then the series' coefficient K.
    void emit_values(std::ostream& out) const {
        if (!invariant_.empty()) {
            out << "    if constexpr (K == 0) {\n";
            for (const auto& [id, i] : invariant_) {
                if (g_.node(id).kind == Kind::input) continue;
                out << "        " << scalar_value(id) << " = "
                    << scalar_op(id, [&](int x) { return scalar_value(x); }) << ";\n";
            }
            out << "    }\n";
        }
        for (const auto& [id, i] : series_) emit_value(out, id);
    }

    void emit_value(std::ostream& out, int id) const {
        const Node& n = g_.node(id);
        const std::string N = series_value(id);
        const bool sa = n.a >= 0 && scalar(n.a);
        const bool sb = n.b >= 0 && scalar(n.b);
        const std::string A = sa ? scalar_value(n.a) : series_value(n.a);
        const std::string B = n.b < 0 ? "" : (sb ? scalar_value(n.b) : series_value(n.b));
        std::ostringstream s;
        switch (n.kind) {
            case Kind::add:
            case Kind::sub: {
                const char* op = n.kind == Kind::add ? " + " : " - ";
                if (!sa && !sb) {
                    s << at(N, "K") << " = " << at(A, "K") << op << at(B, "K") << ";";
                } else if (sb) {
                    s << "if constexpr (K == 0) " << at(N, "0") << " = " << at(A, "0") << op
                      << B << "; else " << at(N, "K") << " = " << at(A, "K") << ";";
                } else {
                    s << "if constexpr (K == 0) " << at(N, "0") << " = " << A << op
                      << at(B, "0") << "; else " << at(N, "K") << " = "
                      << (n.kind == Kind::add ? "" : "-") << at(B, "K") << ";";
                }
                break;
            }
            case Kind::mul:
                if (!sa && !sb) {
                    s << at(N, "K") << " = "
                      << (n.a == n.b ? "series::square<K>(" + A + ")"
                                     : "series::product<K>(" + A + ", " + B + ")")
                      << ";";
                } else if (sa) {
                    s << at(N, "K") << " = " << A << " * " << at(B, "K") << ";";
                } else {
                    s << at(N, "K") << " = " << at(A, "K") << " * " << B << ";";
                }
                break;
            case Kind::div:
                if (sb) {
                    s << at(N, "K") << " = " << at(A, "K") << " / " << B << ";";
                } else {
                    const std::string inv = inverse(id);
                    s << "if constexpr (K == 0) { " << at(N, "0") << " = "
                      << (sa ? A : at(A, "0")) << " / " << at(B, "0") << "; " << inv
                      << " = 1.0 / " << at(B, "0") << "; } else " << at(N, "K") << " = "
                      << (sa ? "series::quotient_of_constant<K>(" + B
                             : "series::quotient<K>(" + A + ", " + B)
                      << ", " << N << ", " << inv << ");";
                }
                break;
            case Kind::neg:
                s << at(N, "K") << " = -" << at(A, "K") << ";";
                break;
            case Kind::sqrt: {
                const std::string inv = inverse(id);
                s << "if constexpr (K == 0) { " << at(N, "0") << " = series::root0("
                  << at(A, "0") << "); " << inv << " = 0.5 / " << at(N, "0") << "; } else "
                  << at(N, "K") << " = series::root<K>(" << A << ", " << N << ", " << inv
                  << ");";
                break;
            }
            default:
                throw std::logic_error("no series recurrence for this operation");
        }
        out << "    " << s.str() << "\n";
    }

    // ---- tangents -----------------------------------------------------------------

    void emit_tangents(std::ostream& out) const {
        if (!invariant_.empty()) {
            out << "    if constexpr (K == 0) {\n";
            for (const auto& [id, i] : invariant_) {
                if (g_.node(id).kind == Kind::input) continue;
                out << "        " << tangent_constant(id) << " = " << invariant_tangent(id)
                    << ";\n";
            }
            out << "    }\n";
        }
        for (const auto& [id, i] : series_) emit_tangent(out, id);
    }

    // The tangent of an invariant from its operands' values and constant tangents.
    std::string invariant_tangent(int id) const {
        const Node& n = g_.node(id);
        const bool ta = n.a >= 0 && has_tangent(n.a);
        const bool tb = n.b >= 0 && has_tangent(n.b);
        auto v = [&](int x) { return scalar_value(x); };
        auto d = [&](int x) { return tangent_constant(x); };
        switch (n.kind) {
            case Kind::add:
            case Kind::sub: {
                const char* op = n.kind == Kind::add ? " + " : " - ";
                if (ta && tb) return d(n.a) + op + d(n.b);
                if (ta) return d(n.a);
                return n.kind == Kind::add ? d(n.b) : "-" + d(n.b);
            }
            case Kind::neg:
                return "-" + d(n.a);
            case Kind::mul:
                if (ta && tb)
                    return "(" + d(n.a) + " * " + v(n.b) + ") + (" + v(n.a) + " * " + d(n.b) +
                           ")";
                if (ta) return d(n.a) + " * " + v(n.b);
                return v(n.a) + " * " + d(n.b);
            case Kind::div: {
                // q = a/b: dq = (da - q db)/b.
                const std::string q = scalar_value(id);
                if (ta && tb)
                    return "(" + d(n.a) + " - " + q + " * " + d(n.b) + ") / " + v(n.b);
                if (ta) return d(n.a) + " / " + v(n.b);
                return "-(" + q + " * " + d(n.b) + ") / " + v(n.b);
            }
            case Kind::sqrt:
                return d(n.a) + " / (" + scalar_value(id) + " + " + scalar_value(id) + ")";
            case Kind::pow:
                // p = a^e: dp = (e p / a) da.
                return d(n.a) + " * ((" + hex(n.value) + " * " + scalar_value(id) + ") / " +
                       v(n.a) + ")";
            default:
                throw std::logic_error("no tangent for this invariant");
        }
    }

    // Coefficient K of the tangent of series `x` times the value of `y` (a series or a
    // scalar), or of the value of `x` times the tangent of `y`: the product rule's terms.
    std::string term(int tangent_of, int value_of, bool tangent_first) const {
        const bool ct = constant_tangent(tangent_of);
        const bool sv = scalar(value_of);
        std::string r;
        if (!ct && !sv) {
            r = tangent_first ? "series::product<K>(" + tangent_series(tangent_of) + ", " +
                                    read(value_of) + ")"
                              : "series::product<K>(" + read(value_of) + ", " +
                                    tangent_series(tangent_of) + ")";
        } else if (!ct && sv) {
            r = tangent_first
                    ? at(tangent_series(tangent_of), "K") + " * " + scalar_value(value_of)
                    : scalar_value(value_of) + " * " + at(tangent_series(tangent_of), "K");
        } else if (ct && !sv) {
            r = tangent_first ? tangent_constant(tangent_of) + " * " + read(value_of) + "[K]"
                              : read(value_of) + "[K] * " + tangent_constant(tangent_of);
        } else {
            throw std::logic_error("a constant tangent times a scalar is not a series");
        }
        return r;
    }
    // Coefficient K of the tangent of `x`, which must not be constant.
    std::string tangent_at_k(int x) const {
        if (constant_tangent(x))
            throw std::logic_error("constant tangent where a series is needed");
        return at(tangent_series(x), "K");
    }

    void emit_tangent(std::ostream& out, int id) const {
        const Node& n = g_.node(id);
        const std::string D = at(tangent_series(id), "K");
        const bool ta = n.a >= 0 && has_tangent(n.a);
        const bool tb = n.b >= 0 && has_tangent(n.b);
        std::ostringstream s;
        switch (n.kind) {
            case Kind::add:
            case Kind::sub: {
                const char* op = n.kind == Kind::add ? " + " : " - ";
                const bool ca = ta && constant_tangent(n.a);
                const bool cb = tb && constant_tangent(n.b);
                if (ca || cb) {
                    // A constant tangent enters coefficient 0 only.
                    const std::string k0 =
                        std::string(
                            ta ? (ca ? tangent_constant(n.a) : at(tangent_series(n.a), "0"))
                               : "") +
                        (tb ? std::string(ta ? op : (n.kind == Kind::add ? "" : "-")) +
                                  (cb ? tangent_constant(n.b) : at(tangent_series(n.b), "0"))
                            : "");
                    std::string kk;
                    if (ta && !ca) kk = at(tangent_series(n.a), "K");
                    if (tb && !cb)
                        kk += (kk.empty() ? (n.kind == Kind::add ? "" : "-") : op) +
                              at(tangent_series(n.b), "K");
                    if (kk.empty())
                        throw std::logic_error("a series with constant tangents only");
                    s << "if constexpr (K == 0) " << at(tangent_series(id), "0") << " = " << k0
                      << "; else " << D << " = " << kk << ";";
                } else if (ta && tb) {
                    s << D << " = " << tangent_at_k(n.a) << op << tangent_at_k(n.b) << ";";
                } else if (ta) {
                    s << D << " = " << tangent_at_k(n.a) << ";";
                } else {
                    s << D << " = " << (n.kind == Kind::add ? "" : "-") << tangent_at_k(n.b)
                      << ";";
                }
                break;
            }
            case Kind::neg:
                s << D << " = -" << tangent_at_k(n.a) << ";";
                break;
            case Kind::mul:
                if (n.a == n.b) {
                    // d(a a) = 2 a da: the product once, doubled.
                    s << "{ const auto t = " << term(n.a, n.a, false) << "; " << D
                      << " = t + t; }";
                } else if (ta && tb) {
                    s << D << " = " << term(n.a, n.b, true) << " + " << term(n.b, n.a, false)
                      << ";";
                } else if (ta) {
                    s << D << " = " << term(n.a, n.b, true) << ";";
                } else {
                    s << D << " = " << term(n.b, n.a, false) << ";";
                }
                break;
            case Kind::div: {
                // q = a/b: dq = (da - q db)/b, solved coefficient by coefficient like q.
                if (scalar(n.b)) {
                    if (!tb) {
                        s << D << " = " << tangent_at_k(n.a) << " / " << scalar_value(n.b)
                          << ";";
                    } else {
                        s << D << " = (" << tangent_at_k(n.a) << " - " << read(id) << "[K] * "
                          << tangent_constant(n.b) << ") / " << scalar_value(n.b) << ";";
                    }
                    break;
                }
                const std::string qdb = term(n.b, id, false);
                const std::string call = "series::tangent_quotient<K>(";
                const std::string rest = ", " + tangent_series(id) + ", " + read(n.b) +
                                         ", M::inverse(" + inverse(id) + "))";
                if (!ta) {
                    s << D << " = " << call << "-(" << qdb << ")" << rest << ";";
                } else if (constant_tangent(n.a)) {
                    s << "if constexpr (K == 0) " << D << " = " << call << tangent_constant(n.a)
                      << " - " << qdb << rest << "; else " << D << " = " << call << "-(" << qdb
                      << ")" << rest << ";";
                } else {
                    s << D << " = " << call << tangent_at_k(n.a) << " - " << qdb << rest << ";";
                }
                break;
            }
            case Kind::sqrt:
                // s = sqrt(a): ds = da/(2 s).
                s << D << " = series::tangent_root<K>(" << tangent_at_k(n.a) << ", "
                  << tangent_series(id) << ", " << read(id) << ", M::inverse(" << inverse(id)
                  << "));";
                break;
            default:
                throw std::logic_error("no tangent recurrence for this operation");
        }
        out << "    " << s.str() << "\n";
    }

private:
    // The operation of a scalar node on its operands' names.
    std::string scalar_op(int id, const std::function<std::string(int)>& v) const {
        const Node& n = g_.node(id);
        switch (n.kind) {
            case Kind::add:
                return v(n.a) + " + " + v(n.b);
            case Kind::sub:
                return v(n.a) + " - " + v(n.b);
            case Kind::mul:
                return v(n.a) + " * " + v(n.b);
            case Kind::div:
                return v(n.a) + " / " + v(n.b);
            case Kind::neg:
                return "-" + v(n.a);
            case Kind::sqrt:
                return "std::sqrt(" + v(n.a) + ")";
            case Kind::pow:
                return "std::pow(" + v(n.a) + ", " + hex(n.value) + ")";
            default:
                throw std::logic_error("unexpected scalar node");
        }
    }

    const Graph& g_;
    int constants_;
    std::vector<Input> inputs_;
    mutable std::map<int, Class> class_;
    std::set<int> seen_;
    std::map<int, int> constant_;   // folded constants -> index in k[]
    std::map<int, int> invariant_;  // -> index in w.c[] / d.c[]
    std::map<int, int> series_;     // -> slot in w.n[] / d.t[]
    std::map<int, int> inverse_;
    int inverses_ = 0;
    int folded_ = 0;
};

const char* kHeader =
    "// Generated by generate_recurrences; do not edit.\n"
    "#pragma once\n\n"
    "#include <cmath>\n\n"
    "#include \"orbfast/engine/series_arithmetic.hpp\"\n\n";

void common_declarations(std::ostream& out, const Recurrences& r, int constants) {
    out << "inline constexpr int kNodes = " << r.series_count() << ";  // series nodes\n";
    out << "inline constexpr int kInvariants = " << r.invariants() << ";  // once per series\n";
    out << "inline constexpr int kInverses = " << r.inverses() << ";\n";
    out << "// The model's constants followed by those folded from them.\n";
    out << "inline constexpr int kFolded = " << r.folded() << ";\n\n";
    out << "// fold_constants - k[kFolded] from the model's constants p.\n"
           "inline void fold_constants(const double* p, double* k) {\n"
           "    for (int i = 0; i < "
        << constants << "; ++i) k[i] = p[i];\n";
    r.emit_folding(out);
    out << "}\n\n";
}

// A Cartesian model of the propagation engine: r' = v, v' = a(r); tangents with respect
// to the position, whose acceleration tangents are the rows of d(a)/d(r). `acceleration`
// evaluates the model's template on the recorded position and constants; `name` is the
// namespace (NAME_recurrences), `about` the header's opening comment.
using Acceleration = std::function<void(const Symbol* r, const Symbol* c, Symbol* a)>;

std::string cartesian_model(const std::string& name, const std::string& about, int constants,
                            const Acceleration& acceleration) {
    Graph g;
    active_graph() = &g;
    const Symbol r[3] = {{g.input(0)}, {g.input(1)}, {g.input(2)}};
    std::vector<Symbol> c(static_cast<std::size_t>(constants));
    for (int i = 0; i < constants; ++i) c[static_cast<std::size_t>(i)] = {g.constant(i)};
    Symbol a[3];
    acceleration(r, c.data(), a);

    std::vector<Input> inputs;
    for (int i = 0; i < 3; ++i) {
        const std::string k = std::to_string(i);
        inputs.push_back({false, "w.x[" + k + "]", "d.unit[" + k + "]", true});
    }
    Recurrences rec(g, constants, inputs);
    for (const Symbol& s : a) rec.require(s.id);
    rec.number();

    std::ostringstream out;
    out << kHeader << about << "namespace kelvane_core::geqoe::" << name
        << "_recurrences {\n\n";
    common_declarations(out, rec, constants);
    out << "// The tangent of each acceleration component: row i of d(a)/d(r).\n";
    out << "inline constexpr int kAccelerationTangent[3] = {" << rec.series_slot(a[0].id)
        << ", " << rec.series_slot(a[1].id) << ", " << rec.series_slot(a[2].id) << "};\n\n";
    out << "// The coefficients of one series: the state x (positions 0-2, velocities 3-5),\n"
           "// the nodes n and, per division and square root, the reciprocal of its divisor\n"
           "// (half of it for a square root).\n"
           "template <class V, int S>\n"
           "struct Work {\n"
           "    V x[6][S];\n"
           "    V n[kNodes][S];\n"
           "    V inv[kInverses];\n"
           "};\n\n"
           "// The tangents of the nodes, and the unit tangents of x, y, z.\n"
           "template <class T, int S>\n"
           "struct TangentWork {\n"
           "    T t[kNodes][S];\n"
           "    T unit[3];\n"
           "};\n\n";
    out << "// pass<K> - coefficient K of every node from coefficients 0..K of the state, "
           "then\n"
           "// coefficient K + 1 of the state.\n"
           "template <int K, class V, int S>\n"
           "KELVANE_ALWAYS_INLINE void pass(Work<V, S>& w, const double* k) {\n";
    rec.emit_values(out);
    out << "    constexpr double up = 1.0 / (K + 1);\n";
    for (int i = 0; i < 3; ++i)
        out << "    w.x[" << i << "][K + 1] = w.x[" << i + 3 << "][K] * up;\n";
    for (int i = 0; i < 3; ++i) {
        out << "    w.x[" << i + 3 << "][K + 1] = " << rec.series_value(a[i].id)
            << "[K] * up;\n";
    }
    out << "    (void)k;\n}\n\n";
    out << "// tangent_pass<K> - coefficient K of every node's tangent, from the values'\n"
           "// coefficients 0..K (read through the layout M: M::value(series)[j],\n"
           "// M::inverse(reciprocal)) and the tangents' 0..K-1.\n"
           "template <int K, class M, class W, class D>\n"
           "KELVANE_ALWAYS_INLINE void tangent_pass(const W& w, D& d, const double* k) {\n";
    rec.emit_tangents(out);
    out << "    (void)k;\n}\n\n}  // namespace kelvane_core::geqoe::" << name
        << "_recurrences\n";
    return out.str();
}

// The Cartesian J2 model (orbfast/engine/j2_model.hpp).
std::string cartesian() {
    using namespace kelvane_core::geqoe;
    return cartesian_model(
        "j2",
        "// The Taylor recurrences of the J2 equations of motion r' = v, v' = a(r)\n"
        "// (orbfast/engine/j2_model.hpp), and of the rows of d(a)/d(r): one line per\n"
        "// operation of the model, in the order the model computes them.\n",
        kJ2Constants, [](const Symbol* r, const Symbol* c, Symbol* a) {
            j2_acceleration(r[0], r[1], r[2], c, a[0], a[1], a[2]);
        });
}

// The Cartesian zonal model to degree Degree (orbfast/engine/zonal_model.hpp), in
// zonalDegree_recurrences: a model of lower degree runs the same recurrences with zero
// constants above its own (the same bits: its terms add exact zeros).
template <int Degree>
std::string zonal() {
    using namespace kelvane_core::geqoe;
    const std::string d = std::to_string(Degree);
    return cartesian_model(
        "zonal" + d,
        "// The Taylor recurrences of the zonal equations of motion r' = v, v' = a(r) to\n"
        "// degree " +
            d +
            " (orbfast/engine/zonal_model.hpp), and of the rows of\n"
            "// d(a)/d(r): one line per operation of the model, in the order the model\n"
            "// computes them.\n",
        kZonalConstants, [](const Symbol* r, const Symbol* c, Symbol* a) {
            zonal_acceleration<Degree>(r[0], r[1], r[2], c, a[0], a[1], a[2]);
        });
}

// The J2 rates of the GEqOE: the mean motion nb constant in time (an invariant), the
// rates of q1, q2, p1, p2 and L from the state and sin K, cos K of the Kepler equation;
// tangents with respect to the six initial elements.
std::string geqoe() {
    Graph g;
    active_graph() = &g;
    // Inputs: 0 nb, 1 q1, 2 q2, 3 p1, 4 p2 of the state, 5 sin K, 6 cos K.
    Symbol in[7];
    for (int i = 0; i < 7; ++i) in[i] = {g.input(i)};
    const Symbol A{g.constant(0)};
    kelvane_core::geqoe::J2RateTerms<Symbol> t;
    kelvane_core::geqoe::j2_rate_terms(in[0], in[1], in[2], in[3], in[4], in[5], in[6], A, t);

    std::vector<Input> inputs;
    inputs.push_back({true, "w.x[0][0]", "d.unit", true});
    for (int i = 1; i < 5; ++i) {
        const std::string k = std::to_string(i);
        inputs.push_back({false, "w.x[" + k + "]", "d.x[" + k + "]", false});
    }
    inputs.push_back({false, "w.sK", "d.sK", false});
    inputs.push_back({false, "w.cK", "d.cK", false});
    Recurrences rec(g, 1, inputs);
    for (const Symbol& r : t.rate) rec.require(r.id);
    rec.number();

    std::ostringstream out;
    out << kHeader
        << "// The Taylor recurrences of the J2 rates of the GEqOE "
           "(orbfast/taylor/j2_rates.hpp):\n"
           "// one line per operation of the rates, in the order they compute them, the\n"
           "// quantities of the mean motion alone computed once per series.\n"
           "namespace kelvane_core::geqoe::geqoe_recurrences {\n\n";
    common_declarations(out, rec, 1);
    out << "// The coefficients of one series: the state x (nb, q1, q2, p1, p2, lambda; nb\n"
           "// constant in time), the Kepler solution K with its sine and cosine, the nodes "
           "n,\n"
           "// the invariants c and, per division and square root, the reciprocal of its\n"
           "// divisor (half of it for a square root).\n"
           "template <class V, int S>\n"
           "struct Work {\n"
           "    V x[6][S];\n"
           "    V K[S], sK[S], cK[S];\n"
           "    V n[kNodes][S];\n"
           "    V c[kInvariants > 0 ? kInvariants : 1];\n"
           "    V inv[kInverses];\n"
           "};\n\n"
           "// Their partials with respect to the six initial elements; unit is that of nb.\n"
           "template <class T, int S>\n"
           "struct TangentWork {\n"
           "    T x[6][S];\n"
           "    T K[S], sK[S], cK[S];\n"
           "    T t[kNodes][S];\n"
           "    T c[kInvariants > 0 ? kInvariants : 1];\n"
           "    T unit;\n"
           "};\n\n";
    out << "// pass<K> - coefficient K of every node from coefficients 0..K of the state and "
           "of\n"
           "// the Kepler solution, then coefficient K + 1 of the state (the rates over K + "
           "1).\n"
           "template <int K, class V, int S>\n"
           "KELVANE_ALWAYS_INLINE void pass(Work<V, S>& w, const double* k) {\n";
    rec.emit_values(out);
    out << "    constexpr double up = 1.0 / (K + 1);\n";
    for (int e = 0; e < 5; ++e) {
        out << "    w.x[" << e + 1 << "][K + 1] = " << rec.series_value(t.rate[e].id)
            << "[K] * up;\n";
    }
    out << "    (void)k;\n}\n\n";
    out << "// tangent_pass - the same for the partials, from the values' coefficients 0..K\n"
           "// (read through the layout M) and the partials' 0..K-1. The order is a run-time\n"
           "// argument: the partials are several vectors wide, and one function serves every\n"
           "// order (see series::runtime).\n"
           "template <class M, class W, class D>\n"
           "KELVANE_ALWAYS_INLINE void tangent_pass(const int K, const W& w, D& d, "
           "const double* k) {\n";
    {
        std::ostringstream body;
        rec.emit_tangents(body);
        out << at_run_time(body.str());
    }
    out << "    const double up = 1.0 / (K + 1);\n";
    for (int e = 0; e < 5; ++e) {
        out << "    d.x[" << e + 1 << "][K + 1] = d.t[" << rec.series_slot(t.rate[e].id)
            << "][K] * up;\n";
    }
    out << "    (void)k;\n}\n\n}  // namespace kelvane_core::geqoe::geqoe_recurrences\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    // The zonal degrees the engine instantiates (span_models.hpp): each model runs the
    // lowest one at or above its own degree.
    const std::map<std::string, std::string (*)()> models = {
        {"cartesian", &cartesian},
        {"geqoe", &geqoe},
        {"zonal6", &zonal<6>},
        {"zonal8", &zonal<8>},
    };
    const auto model = models.find(argc == 3 ? argv[1] : "");
    if (model == models.end()) {
        std::cerr << "usage: generate_recurrences cartesian|geqoe|zonal6|zonal8 "
                     "OUTPUT.hpp\n";
        return 2;
    }
    const std::string text = model->second();
    // Rewritten only when the text changes, so that an unchanged model recompiles nothing.
    {
        std::ifstream old(argv[2]);
        std::stringstream current;
        current << old.rdbuf();
        if (old && current.str() == text) return 0;
    }
    std::ofstream file(argv[2]);
    file << text;
    return file ? 0 : 1;
}
