// generate_recurrences - the build-time program that turns the J2 model into the Taylor
// recurrences of the propagation engine.
//
//     generate_recurrences OUTPUT.hpp
//
// It evaluates the model's acceleration (j2_model.hpp) on the recording type Symbol, which
// yields the decomposition of the dynamics into single operations; differentiates that
// record for the acceleration's Jacobian d(a)/d(r) (for the variational equations); and
// writes, for every operation, the recurrence of its Taylor coefficient K as straight-line
// code: one template `pass<K>` that the engine unrolls over the orders at compile time.
// Nothing is looked up or called per operation at run time; constants that do not depend
// on time are folded once per call (fold_constants).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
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

class Emitter {
public:
    Emitter(const Graph& g, int constants) : g_(g), constants_(constants) {}

    // Mark the series nodes `outputs` depend on (and the constants they read), as
    // members of `group`.
    void require(int id, int group) {
        if (series_group_.count(id) || timeless_index_.count(id)) {
            return;
        }
        const Node& n = g_.node(id);
        if (n.kind == Kind::literal) {
            return;
        }
        if (n.a >= 0) require(n.a, group);
        if (n.b >= 0) require(n.b, group);
        if (g_.timeless(id)) {
            timeless_order_.insert(id);
            timeless_index_[id] = -1;
        } else if (n.kind != Kind::input) {
            series_group_[id] = group;
        }
    }

    // Slots in id order (operands before results), group 0 first.
    void number() {
        int next = constants_;
        for (int id : timeless_order_) {
            const Node& n = g_.node(id);
            timeless_index_[id] = n.kind == Kind::constant ? n.index : next++;
        }
        folded_ = next;
        for (int group : {0, 1}) {
            for (const auto& [id, gr] : series_group_) {
                if (gr != group) continue;
                slot_[id] = static_cast<int>(slot_.size());
                const Kind k = g_.node(id).kind;
                if (k == Kind::sqrt || (k == Kind::div && !g_.timeless(g_.node(id).b))) {
                    inverse_[id] = inverses_++;
                }
            }
            if (group == 0) group0_ = static_cast<int>(slot_.size());
        }
    }

    int slots() const { return static_cast<int>(slot_.size()); }
    int group0() const { return group0_; }
    int inverses() const { return inverses_; }
    int folded() const { return folded_; }
    int slot(int id) const { return slot_.at(id); }

    // The coefficient array of a series node, or the value of a timeless one.
    std::string series(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::input) return "w.x[" + std::to_string(n.index) + "]";
        return "w.n[" + std::to_string(slot_.at(id)) + "]";
    }
    std::string value(int id) const {
        const Node& n = g_.node(id);
        if (n.kind == Kind::literal) return hex(n.value);
        return "k[" + std::to_string(timeless_index_.at(id)) + "]";
    }

    void emit_folding(std::ostream& out) const {
        for (int id : timeless_order_) {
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
            out << "    k[" << timeless_index_.at(id) << "] = " << e << ";\n";
        }
    }

    void emit_node(std::ostream& out, int id) const {
        const Node& n = g_.node(id);
        const std::string N = series(id);
        const bool ta = n.a >= 0 && g_.timeless(n.a);
        const bool tb = n.b >= 0 && g_.timeless(n.b);
        const std::string A = ta ? value(n.a) : series(n.a);
        const std::string B = n.b < 0 ? "" : (tb ? value(n.b) : series(n.b));
        const std::string inv =
            inverse_.count(id) ? "w.inv[" + std::to_string(inverse_.at(id)) + "]" : "";
        auto at = [](const std::string& s, const char* k) { return s + "[" + k + "]"; };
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
                } else if (ta) {
                    s << "if constexpr (K == 0) { " << at(N, "0") << " = " << A << " / "
                      << at(B, "0") << "; " << inv << " = 1.0 / " << at(B, "0") << "; } else "
                      << at(N, "K") << " = series::quotient_of_constant<K>(" << B << ", " << N
                      << ", " << inv << ");";
                } else {
                    s << "if constexpr (K == 0) { " << at(N, "0") << " = " << at(A, "0")
                      << " / " << at(B, "0") << "; " << inv << " = 1.0 / " << at(B, "0")
                      << "; } else " << at(N, "K") << " = series::quotient<K>(" << A << ", "
                      << B << ", " << N << ", " << inv << ");";
                }
                break;
            case Kind::neg: s << at(N, "K") << " = -" << at(A, "K") << ";"; break;
            case Kind::sqrt:
                s << "if constexpr (K == 0) { " << at(N, "0") << " = series::root0("
                  << at(A, "0") << "); " << inv << " = 0.5 / " << at(N, "0") << "; } else "
                  << at(N, "K") << " = series::root<K>(" << A << ", " << N << ", " << inv
                  << ");";
                break;
            default: throw std::logic_error("unexpected series node");
        }
        out << "    " << s.str() << "\n";
    }

    std::vector<int> group(int which) const {
        std::vector<int> ids;
        for (const auto& [id, gr] : series_group_) {
            if (gr == which) ids.push_back(id);
        }
        return ids;
    }

private:
    const Graph& g_;
    int constants_;
    std::map<int, int> series_group_;  // ordered by id: operands first
    std::set<int> timeless_order_;
    std::map<int, int> timeless_index_;
    std::map<int, int> slot_;
    std::map<int, int> inverse_;
    int inverses_ = 0;
    int group0_ = 0;
    int folded_ = 0;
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

    // d(a_i)/d(r_l), the upper triangle: the Jacobian of a gradient is symmetric, and one
    // evaluation of each pair serves both of its entries.
    int jac[3][3];
    for (int l = 0; l < 3; ++l) {
        Derivative d(g, l);
        for (int i = 0; i <= l; ++i) jac[i][l] = jac[l][i] = d.of(a[i].id);
    }

    Emitter e(g, kJ2Constants);
    for (const Symbol& s : a) e.require(s.id, 0);
    for (int i = 0; i < 3; ++i) {
        for (int l = i; l < 3; ++l) {
            if (g.timeless(jac[i][l])) {
                std::cerr << "a constant entry of the Jacobian is not supported\n";
                return 1;
            }
            e.require(jac[i][l], 1);
        }
    }
    e.number();

    std::ostringstream out;
    out << "// Generated by generate_recurrences from orbfast/engine/j2_model.hpp; do not edit.\n"
           "//\n"
           "// The Taylor recurrences of the J2 equations of motion r' = v, v' = a(r): one\n"
           "// line per operation of the model, in the order the model computes them.\n"
           "#pragma once\n\n"
           "#include \"orbfast/engine/series_arithmetic.hpp\"\n\n"
           "namespace kelvane_core::geqoe::j2_recurrences {\n\n";
    out << "// Series nodes: of the acceleration, then of its Jacobian d(a)/d(r).\n";
    out << "inline constexpr int kAccelerationNodes = " << e.group0() << ";\n";
    out << "inline constexpr int kNodes = " << e.slots() << ";\n";
    out << "inline constexpr int kInverses = " << e.inverses() << ";\n";
    out << "// The model's constants followed by those folded from them.\n";
    out << "inline constexpr int kFolded = " << e.folded() << ";\n\n";
    out << "// Node of each entry of d(a)/d(r) (symmetric: one node per pair).\n";
    out << "inline constexpr int kJacobian[3][3] = {";
    for (int i = 0; i < 3; ++i) {
        out << (i ? ", " : "") << "{";
        for (int l = 0; l < 3; ++l) out << (l ? ", " : "") << e.slot(jac[i][l]);
        out << "}";
    }
    out << "};\n\n";
    out << "// fold_constants - k[kFolded] from the model's constants p (j2_constants()).\n"
           "inline void fold_constants(const double* p, double* k) {\n"
           "    for (int i = 0; i < "
        << kJ2Constants
        << "; ++i) k[i] = p[i];\n";
    e.emit_folding(out);
    out << "}\n\n";
    out << "// The coefficients of one series: the state x (positions 0-2, velocities 3-5),\n"
           "// the nodes n and, per division and square root, the reciprocal of its divisor.\n"
           "template <class V, int S>\n"
           "struct Work {\n"
           "    V x[6][S];\n"
           "    V n[kNodes][S];\n"
           "    V inv[kInverses];\n"
           "};\n\n";
    out << "// pass<K> - coefficient K of every node from coefficients 0..K of the state, then\n"
           "// coefficient K + 1 of the state. With Jacobian, the nodes of d(a)/d(r) too.\n"
           "template <int K, bool Jacobian, class V, int S>\n"
           "KELVANE_ALWAYS_INLINE void pass(Work<V, S>& w, const double* k) {\n";
    for (int id : e.group(0)) e.emit_node(out, id);
    out << "    if constexpr (Jacobian) {\n";
    for (int id : e.group(1)) {
        std::ostringstream line;
        e.emit_node(line, id);
        out << "    " << line.str();
    }
    out << "    }\n";
    out << "    constexpr double up = 1.0 / (K + 1);\n";
    for (int i = 0; i < 3; ++i) {
        out << "    w.x[" << i << "][K + 1] = w.x[" << i + 3 << "][K] * up;\n";
    }
    for (int i = 0; i < 3; ++i) {
        out << "    w.x[" << i + 3 << "][K + 1] = " << e.series(a[i].id) << "[K] * up;\n";
    }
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
