// generate_recurrences - the build-time program that turns the J2 model into the Taylor
// recurrences of the propagation engine.
//
//     generate_recurrences OUTPUT.hpp
//
// It evaluates the model's acceleration (j2_model.hpp) on the recording type Symbol, which
// yields the decomposition of the dynamics into single operations, and writes for every
// operation the recurrence of its Taylor coefficient K as straight-line code: the
// template `pass<K>` of the values, and `tangent_pass<K>` of their derivatives with
// respect to the position (forward mode: the tangent of each operation from its
// operands' values and tangents), whose tangents of the acceleration are the rows of the
// Jacobian d(a)/d(r) the variational equations need. The engine instantiates each pass
// once per order K. Nothing is looked up or called per operation at run time; constants
// that do not depend on time are folded once per call (fold_constants).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "orbfast/engine/generator/expression_graph.hpp"
#include "orbfast/engine/j2_model.hpp"

using namespace kelvane_generate;

namespace {

std::string hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

std::string at(const std::string& series, const char* k) { return series + "[" + k + "]"; }

// The series nodes of the model's record, their slots in the engine's arrays, and the
// constants folded once per call.
class Values {
public:
    Values(const Graph& g, int constants) : g_(g), constants_(constants) {}

    // Take in `id` and everything it is computed from.
    void require(int id) {
        if (slot_.count(id) || timeless_.count(id)) {
            return;
        }
        const Node& n = g_.node(id);
        if (n.kind == Kind::literal) {
            return;
        }
        if (n.a >= 0) require(n.a);
        if (n.b >= 0) require(n.b);
        if (g_.timeless(id)) {
            timeless_[id] = n.kind == Kind::constant ? n.index : -1;
        } else if (n.kind != Kind::input) {
            slot_[id] = -1;
        }
    }

    // Number the constants and the slots in id order: operands before results.
    void number() {
        int next = constants_;
        for (auto& [id, index] : timeless_) {
            if (index < 0) index = next++;
        }
        folded_ = next;
        int slot = 0;
        for (auto& [id, s] : slot_) {
            s = slot++;
            const Node& n = g_.node(id);
            if (n.kind == Kind::sqrt || (n.kind == Kind::div && !g_.timeless(n.b))) {
                inverse_[id] = inverses_++;
            }
        }
    }

    std::vector<int> series_nodes() const {
        std::vector<int> ids;
        for (const auto& [id, s] : slot_) ids.push_back(id);
        return ids;
    }
    int slots() const { return static_cast<int>(slot_.size()); }
    int inverses() const { return inverses_; }
    int folded() const { return folded_; }

    // The coefficient array of a series node; the value of a timeless one; the
    // reciprocal stored for a division or square root.
    std::string series(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::input) return "w.x[" + std::to_string(n.index) + "]";
        return "w.n[" + std::to_string(slot_.at(id)) + "]";
    }
    std::string value(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::literal) return hex(n.value);
        return "k[" + std::to_string(timeless_.at(id)) + "]";
    }
    std::string inverse(int id) const { return "w.inv[" + std::to_string(inverse_.at(id)) + "]"; }

    void emit_folding(std::ostream& out) const {
        for (const auto& [id, index] : timeless_) {
            const Node& n = g_.node(id);
            if (n.kind == Kind::constant) continue;
            const std::string a = value(n.a);
            const std::string b = n.b >= 0 ? value(n.b) : "";
            std::string e;
            switch (n.kind) {
                case Kind::add: e = a + " + " + b; break;
                case Kind::sub: e = a + " - " + b; break;
                case Kind::mul: e = a + " * " + b; break;
                case Kind::div: e = a + " / " + b; break;
                case Kind::neg: e = "-" + a; break;
                case Kind::sqrt: e = "std::sqrt(" + a + ")"; break;
                default: throw std::logic_error("unexpected timeless node");
            }
            out << "    k[" << index << "] = " << e << ";\n";
        }
    }

    // Coefficient K of the node's value; coefficient 0 is the model's own operation.
    void emit(std::ostream& out, int id) const {
        const Node& n = g_.node(id);
        const std::string N = series(id);
        const bool ta = n.a >= 0 && g_.timeless(n.a);
        const bool tb = n.b >= 0 && g_.timeless(n.b);
        const std::string A = ta ? value(n.a) : series(n.a);
        const std::string B = n.b < 0 ? "" : (tb ? value(n.b) : series(n.b));
        std::ostringstream s;
        switch (n.kind) {
            case Kind::add:
            case Kind::sub: {
                const char* op = n.kind == Kind::add ? " + " : " - ";
                if (!ta && !tb) {
                    s << at(N, "K") << " = " << at(A, "K") << op << at(B, "K") << ";";
                } else if (tb) {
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
                if (!ta && !tb) {
                    s << at(N, "K") << " = "
                      << (n.a == n.b ? "series::square<K>(" + A + ")"
                                     : "series::product<K>(" + A + ", " + B + ")")
                      << ";";
                } else if (ta) {
                    s << at(N, "K") << " = " << A << " * " << at(B, "K") << ";";
                } else {
                    s << at(N, "K") << " = " << at(A, "K") << " * " << B << ";";
                }
                break;
            case Kind::div:
                if (tb) {
                    s << at(N, "K") << " = " << at(A, "K") << " / " << B << ";";
                } else {
                    const std::string inv = inverse(id);
                    s << "if constexpr (K == 0) { " << at(N, "0") << " = "
                      << (ta ? A : at(A, "0")) << " / " << at(B, "0") << "; " << inv
                      << " = 1.0 / " << at(B, "0") << "; } else " << at(N, "K") << " = "
                      << (ta ? "series::quotient_of_constant<K>(" + B
                             : "series::quotient<K>(" + A + ", " + B)
                      << ", " << N << ", " << inv << ");";
                }
                break;
            case Kind::neg: s << at(N, "K") << " = -" << at(A, "K") << ";"; break;
            case Kind::sqrt: {
                const std::string inv = inverse(id);
                s << "if constexpr (K == 0) { " << at(N, "0") << " = series::root0("
                  << at(A, "0") << "); " << inv << " = 0.5 / " << at(N, "0") << "; } else "
                  << at(N, "K") << " = series::root<K>(" << A << ", " << N << ", " << inv
                  << ");";
                break;
            }
            default: throw std::logic_error("unexpected series node");
        }
        out << "    " << s.str() << "\n";
    }

private:
    const Graph& g_;
    int constants_;
    std::map<int, int> slot_;      // series node -> slot, ordered by id
    std::map<int, int> timeless_;  // timeless node -> index in k[]
    std::map<int, int> inverse_;
    int inverses_ = 0;
    int folded_ = 0;
};

// The tangents of the series nodes: d(node)/d(position), three directions carried
// together by the engine's Tangent type. An input's tangent is a unit direction,
// constant in time; a timeless node has none.
class Tangents {
public:
    Tangents(const Graph& g, const Values& v) : g_(g), v_(v) {}

    void number() {
        for (int id : v_.series_nodes()) slot_[id] = static_cast<int>(slot_.size());
    }
    int slots() const { return static_cast<int>(slot_.size()); }
    int slot(int id) const { return slot_.at(id); }

    // Coefficient K of the tangent of `id`; its whole series for the sums.
    std::string at_k(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::input) return "d.unit_series[" + std::to_string(n.index) + "][K]";
        return "d.t[" + std::to_string(slot_.at(id)) + "][K]";
    }
    std::string series(int id) const { return "d.t[" + std::to_string(slot_.at(id)) + "]"; }
    // The value's coefficients as the layout reads them beside tangents.
    std::string value(int id) const { return "M::value(" + v_.series(id) + ")"; }
    bool is_input(int id) const { return g_.node(id).kind == Kind::input; }
    std::string unit(int id) const { return "d.unit[" + std::to_string(g_.node(id).index) + "]"; }

    // (tangent of a) conv (value of b): a unit tangent is constant, so its convolution
    // is one product.
    std::string tangent_times_value(int a, int b) const {
        if (is_input(a)) return unit(a) + " * " + value(b) + "[K]";
        return "series::product<K>(" + series(a) + ", " + value(b) + ")";
    }
    std::string value_times_tangent(int a, int b) const {
        if (is_input(b)) return value(a) + "[K] * " + unit(b);
        return "series::product<K>(" + value(a) + ", " + series(b) + ")";
    }

    void emit(std::ostream& out, int id) const {
        const Node& n = g_.node(id);
        const std::string D = at_k(id);
        const bool ta = n.a >= 0 && g_.timeless(n.a);
        const bool tb = n.b >= 0 && g_.timeless(n.b);
        std::ostringstream s;
        s << D << " = ";
        switch (n.kind) {
            case Kind::add:
            case Kind::sub: {
                const char* op = n.kind == Kind::add ? " + " : " - ";
                if (!ta && !tb) {
                    s << at_k(n.a) << op << at_k(n.b);
                } else if (tb) {
                    s << at_k(n.a);
                } else {
                    s << (n.kind == Kind::add ? "" : "-") << at_k(n.b);
                }
                break;
            }
            case Kind::neg: s << "-" << at_k(n.a); break;
            case Kind::mul:
                if (ta) {
                    s << v_.value(n.a) << " * " << at_k(n.b);
                } else if (tb) {
                    s << at_k(n.a) << " * " << v_.value(n.b);
                } else if (n.a == n.b) {
                    // d(a a) = 2 a da: the product once, doubled.
                    s.str("");
                    s << "{ const auto t = " << value_times_tangent(n.a, n.a) << "; " << D
                      << " = t + t; }";
                    out << "    " << s.str() << "\n";
                    return;
                } else {
                    s << tangent_times_value(n.a, n.b) << " + " << value_times_tangent(n.a, n.b);
                }
                break;
            case Kind::div:
                // q = a/b: dq = (da - q db)/b, solved coefficient by coefficient like q.
                if (tb) {
                    s << at_k(n.a) << " / " << v_.value(n.b);
                } else {
                    const std::string qdb = value_times_tangent(id, n.b);
                    const std::string num = ta ? "-(" + qdb + ")" : at_k(n.a) + " - " + qdb;
                    s << "series::tangent_quotient<K>(" << num << ", " << series(id) << ", "
                      << value(n.b) << ", M::inverse(" << v_.inverse(id) << "))";
                }
                break;
            case Kind::sqrt:
                // s = sqrt(a): ds = da/(2 s).
                s << "series::tangent_root<K>(" << at_k(n.a) << ", " << series(id) << ", "
                  << value(id) << ", M::inverse(" << v_.inverse(id) << "))";
                break;
            default: throw std::logic_error("unexpected series node");
        }
        s << ";";
        out << "    " << s.str() << "\n";
    }

private:
    const Graph& g_;
    const Values& v_;
    std::map<int, int> slot_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: generate_recurrences OUTPUT.hpp\n";
        return 2;
    }
    using kelvane_core::geqoe::kJ2Constants;

    Graph g;
    active_graph() = &g;
    const Symbol r[3] = {{g.input(0)}, {g.input(1)}, {g.input(2)}};
    Symbol c[kJ2Constants];
    for (int i = 0; i < kJ2Constants; ++i) c[i] = {g.constant(i)};
    Symbol a[3];
    kelvane_core::geqoe::j2_acceleration(r[0], r[1], r[2], c, a[0], a[1], a[2]);

    Values v(g, kJ2Constants);
    for (const Symbol& s : a) v.require(s.id);
    v.number();
    Tangents t(g, v);
    t.number();

    std::ostringstream out;
    out << "// Generated by generate_recurrences from orbfast/engine/j2_model.hpp; do not edit.\n"
           "//\n"
           "// The Taylor recurrences of the J2 equations of motion r' = v, v' = a(r), and of\n"
           "// the rows of d(a)/d(r): one line per operation of the model, in the order the\n"
           "// model computes them.\n"
           "#pragma once\n\n"
           "#include \"orbfast/engine/series_arithmetic.hpp\"\n\n"
           "namespace kelvane_core::geqoe::j2_recurrences {\n\n";
    out << "inline constexpr int kNodes = " << v.slots() << ";  // series nodes\n";
    out << "inline constexpr int kInverses = " << v.inverses() << ";\n";
    out << "// The model's constants followed by those folded from them.\n";
    out << "inline constexpr int kFolded = " << v.folded() << ";\n";
    out << "inline constexpr int kTangents = " << t.slots() << ";\n";
    out << "// The tangent of each acceleration component: row i of d(a)/d(r).\n";
    out << "inline constexpr int kAccelerationTangent[3] = {" << t.slot(a[0].id) << ", "
        << t.slot(a[1].id) << ", " << t.slot(a[2].id) << "};\n\n";
    out << "// fold_constants - k[kFolded] from the model's constants p (j2_constants()).\n"
           "inline void fold_constants(const double* p, double* k) {\n"
           "    for (int i = 0; i < "
        << kJ2Constants << "; ++i) k[i] = p[i];\n";
    v.emit_folding(out);
    out << "}\n\n";
    out << "// The coefficients of one series: the state x (positions 0-2, velocities 3-5),\n"
           "// the nodes n and, per division and square root, the reciprocal of its divisor\n"
           "// (half of it for a square root).\n"
           "template <class V, int S>\n"
           "struct Work {\n"
           "    V x[6][S];\n"
           "    V n[kNodes][S];\n"
           "    V inv[kInverses];\n"
           "};\n\n";
    out << "// The tangents of the nodes, and the unit tangents of x, y, z (constant in time:\n"
           "// coefficient 0 in unit, all coefficients in unit_series).\n"
           "template <class T, int S>\n"
           "struct TangentWork {\n"
           "    T t[kTangents][S];\n"
           "    T unit[3];\n"
           "    T unit_series[3][S];\n"
           "};\n\n";
    out << "// pass<K> - coefficient K of every node from coefficients 0..K of the state, then\n"
           "// coefficient K + 1 of the state.\n"
           "template <int K, class V, int S>\n"
           "KELVANE_ALWAYS_INLINE void pass(Work<V, S>& w, const double* k) {\n";
    for (int id : v.series_nodes()) v.emit(out, id);
    out << "    constexpr double up = 1.0 / (K + 1);\n";
    for (int i = 0; i < 3; ++i) {
        out << "    w.x[" << i << "][K + 1] = w.x[" << i + 3 << "][K] * up;\n";
    }
    for (int i = 0; i < 3; ++i) {
        out << "    w.x[" << i + 3 << "][K + 1] = " << v.series(a[i].id) << "[K] * up;\n";
    }
    out << "    (void)k;\n}\n\n";
    out << "// tangent_pass<K> - coefficient K of every node's tangent, from the values'\n"
           "// coefficients 0..K (read through the layout M: M::value(series)[j],\n"
           "// M::inverse(reciprocal)) and the tangents' 0..K-1.\n"
           "template <int K, class M, class W, class D>\n"
           "KELVANE_ALWAYS_INLINE void tangent_pass(const W& w, D& d, const double* k) {\n";
    for (int id : v.series_nodes()) t.emit(out, id);
    out << "    (void)k;\n}\n\n}  // namespace kelvane_core::geqoe::j2_recurrences\n";

    // Rewritten only when the text changes, so that an unchanged model recompiles nothing.
    const std::string text = out.str();
    {
        std::ifstream old(argv[1]);
        std::stringstream current;
        current << old.rdbuf();
        if (old && current.str() == text) return 0;
    }
    std::ofstream file(argv[1]);
    file << text;
    return file ? 0 : 1;
}
