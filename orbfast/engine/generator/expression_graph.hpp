// The recording value type of the recurrence generator: a model's templates evaluated on
// Symbol build a graph of operations, one node per operation, instead of a number.
//
// Nodes are hash-consed (the same operation on the same operands is one node), literal
// arithmetic is folded, and identities (x*1, x+0, x*0, -(-x)) are removed. Operand order and
// grouping are otherwise kept as the model writes them: the order-0 coefficient of every node
// is the model's own double operation, so the generated series start with the bits of the model
// evaluated in doubles.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace kelvane_generate {

enum class Kind { input, constant, literal, add, sub, mul, div, neg, sqrt, pow };

struct Node {
    Kind kind;
    int a = -1;  // operands (node ids)
    int b = -1;
    double value = 0.0;  // a literal's value, a power's exponent
    int index = -1;      // an input's or a constant's index
};

class Graph {
public:
    const std::vector<Node>& nodes() const { return nodes_; }
    const Node& node(int id) const { return nodes_[static_cast<std::size_t>(id)]; }

    int input(int i) { return make({Kind::input, -1, -1, 0.0, i}); }
    int constant(int i) { return make({Kind::constant, -1, -1, 0.0, i}); }
    int literal(double v) { return make({Kind::literal, -1, -1, v, -1}); }

    // Whether the node's value is the same at every time: constants, literals and
    // anything computed from them alone.
    bool timeless(int id) const { return timeless_[static_cast<std::size_t>(id)]; }
    bool is_literal(int id, double v) const {
        const Node& n = node(id);
        return n.kind == Kind::literal && n.value == v;
    }

    // a^e for a literal exponent e. Not folded even for a literal a: the maths library
    // of the build machine need not be the one of the machine that runs the code.
    int power(int a, double e) { return make({Kind::pow, a, -1, e, -1}); }

    int op(Kind kind, int a, int b = -1) {
        const Node& na = node(a);
        // Literal arithmetic, in doubles as the run-time code would do it.
        if (na.kind == Kind::literal && (b < 0 || node(b).kind == Kind::literal)) {
            const double x = na.value;
            const double y = b < 0 ? 0.0 : node(b).value;
            switch (kind) {
                case Kind::add:
                    return literal(x + y);
                case Kind::sub:
                    return literal(x - y);
                case Kind::mul:
                    return literal(x * y);
                case Kind::div:
                    return literal(x / y);
                case Kind::neg:
                    return literal(-x);
                default:
                    break;
            }
        }
        switch (kind) {
            case Kind::add:
                if (is_literal(a, 0.0)) return b;
                if (is_literal(b, 0.0)) return a;
                break;
            case Kind::sub:
                if (is_literal(b, 0.0)) return a;
                if (is_literal(a, 0.0)) return op(Kind::neg, b);
                break;
            case Kind::mul:
                if (is_literal(a, 0.0) || is_literal(b, 0.0)) return literal(0.0);
                if (is_literal(a, 1.0)) return b;
                if (is_literal(b, 1.0)) return a;
                if (is_literal(a, -1.0)) return op(Kind::neg, b);
                if (is_literal(b, -1.0)) return op(Kind::neg, a);
                break;
            case Kind::div:
                if (is_literal(a, 0.0)) return literal(0.0);
                if (is_literal(b, 1.0)) return a;
                break;
            case Kind::neg:
                if (node(a).kind == Kind::neg) return node(a).a;
                break;
            default:
                break;
        }
        return make({kind, a, b, 0.0, -1});
    }

private:
    int make(const Node& n) {
        std::uint64_t bits;
        std::memcpy(&bits, &n.value, sizeof bits);
        const auto key = std::make_tuple(static_cast<int>(n.kind), n.a, n.b, bits, n.index);
        const auto found = ids_.find(key);
        if (found != ids_.end()) {
            return found->second;
        }
        const int id = static_cast<int>(nodes_.size());
        nodes_.push_back(n);
        bool timeless = n.kind == Kind::constant || n.kind == Kind::literal;
        if (n.a >= 0) {
            timeless = this->timeless(n.a) && (n.b < 0 || this->timeless(n.b));
        }
        timeless_.push_back(timeless);
        ids_.emplace(key, id);
        return id;
    }

    std::vector<Node> nodes_;
    std::vector<bool> timeless_;
    std::map<std::tuple<int, int, int, std::uint64_t, int>, int> ids_;
};

// The graph that Symbol operations record into (the generator runs one model at a time).
inline Graph*& active_graph() {
    static Graph* graph = nullptr;
    return graph;
}

struct Symbol {
    int id;
};

inline Symbol lift(double v) { return {active_graph()->literal(v)}; }
inline Symbol apply(Kind kind, Symbol a, Symbol b) {
    return {active_graph()->op(kind, a.id, b.id)};
}

inline Symbol operator+(Symbol a, Symbol b) { return apply(Kind::add, a, b); }
inline Symbol operator-(Symbol a, Symbol b) { return apply(Kind::sub, a, b); }
inline Symbol operator*(Symbol a, Symbol b) { return apply(Kind::mul, a, b); }
inline Symbol operator/(Symbol a, Symbol b) { return apply(Kind::div, a, b); }
inline Symbol operator-(Symbol a) { return {active_graph()->op(Kind::neg, a.id)}; }
inline Symbol operator+(Symbol a, double b) { return a + lift(b); }
inline Symbol operator+(double a, Symbol b) { return lift(a) + b; }
inline Symbol operator-(Symbol a, double b) { return a - lift(b); }
inline Symbol operator-(double a, Symbol b) { return lift(a) - b; }
inline Symbol operator*(Symbol a, double b) { return a * lift(b); }
inline Symbol operator*(double a, Symbol b) { return lift(a) * b; }
inline Symbol operator/(Symbol a, double b) { return a / lift(b); }
inline Symbol operator/(double a, Symbol b) { return lift(a) / b; }
inline Symbol sqrt(Symbol a) { return {active_graph()->op(Kind::sqrt, a.id)}; }
inline Symbol pow(Symbol a, double e) { return {active_graph()->power(a.id, e)}; }

}  // namespace kelvane_generate
