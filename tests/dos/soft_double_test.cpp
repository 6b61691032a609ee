// The DOS build's software doubles (platform/dos/soft_double.S, assembled as
// 32-bit code) against this machine's own SSE2 arithmetic, bit for bit: the
// edge values of the program's numbers, every pair of them, then two million
// random operands (whole numbers of up to 10 digits among them) for each
// operation the program's doubles use.
//
// A 32-bit program of its own, without the test framework (which this
// machine has only for 64-bit programs): it prints each mismatch and fails.
#include <emmintrin.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

// The helpers' calling convention is gcc's for -msoft-float -mregparm=3
// -mrtd: doubles on the stack, removed by the callee (stdcall), returned in
// EDX:EAX (as a uint64_t is); integer arguments in EAX (regparm, which
// would put a uint64_t there too).
#define HELPER __attribute__((stdcall))
extern "C" {
HELPER uint64_t soft_add(uint64_t a, uint64_t b);
HELPER uint64_t soft_subtract(uint64_t a, uint64_t b);
HELPER uint64_t soft_multiply(uint64_t a, uint64_t b);
HELPER uint64_t soft_divide(uint64_t a, uint64_t b);
HELPER int soft_compare_unordered_above(uint64_t a, uint64_t b);
HELPER int soft_compare_unordered_below(uint64_t a, uint64_t b);
HELPER int32_t soft_to_int32(uint64_t value);
HELPER uint32_t soft_to_uint32(uint64_t value);
__attribute__((regparm(3))) uint64_t soft_from_int32(int32_t value);
__attribute__((regparm(3))) uint64_t soft_from_uint32(uint32_t value);
}

namespace {

static_assert(sizeof(void*) == 4, "the helpers are 32-bit code");

uint64_t bits(double value) {
  uint64_t b;
  memcpy(&b, &value, sizeof b);
  return b;
}

double number(uint64_t b) {
  double value;
  memcpy(&value, &b, sizeof value);
  return value;
}

// The hardware's answers: SSE2 rounds every operation to double.
double hardware_add(double a, double b) { return a + b; }
double hardware_subtract(double a, double b) { return a - b; }
double hardware_multiply(double a, double b) { return a * b; }
double hardware_divide(double a, double b) { return a / b; }

// The hardware's order, as gcc's comparison helpers report it.
int hardware_compare(double a, double b, int if_unordered) {
  if (std::isnan(a) || std::isnan(b)) return if_unordered;
  return a < b ? -1 : a > b;
}

int failures = 0;

void report(const char* operation, uint64_t a, uint64_t b, uint64_t got, uint64_t want) {
  if (++failures > 40) return;
  printf("%s(%.17g [%016llx], %.17g [%016llx]): %016llx, expected %016llx\n", operation, number(a),
         static_cast<unsigned long long>(a), number(b), static_cast<unsigned long long>(b),
         static_cast<unsigned long long>(got), static_cast<unsigned long long>(want));
}

// Two not-a-numbers may come back either way round from the hardware, as
// the compiler orders the operands; one is then as good as the other.
bool same_result(uint64_t got, uint64_t want, uint64_t a, uint64_t b) {
  if (got == want) return true;
  return std::isnan(number(a)) && std::isnan(number(b)) && std::isnan(number(got));
}

struct BinaryOperation {
  const char* name;
  uint64_t(HELPER* soft)(uint64_t, uint64_t);
  double (*hardware)(double, double);
};

const BinaryOperation kBinary[] = {
    {"add",      soft_add,      hardware_add     },
    {"subtract", soft_subtract, hardware_subtract},
    {"multiply", soft_multiply, hardware_multiply},
    {"divide",   soft_divide,   hardware_divide  },
};

void check_pair(uint64_t a, uint64_t b) {
  for (const BinaryOperation& op : kBinary) {
    const uint64_t got = op.soft(a, b);
    const uint64_t want = bits(op.hardware(number(a), number(b)));
    if (!same_result(got, want, a, b)) report(op.name, a, b, got, want);
  }
  for (int unordered : {1, -1}) {
    const int got =
        unordered == 1 ? soft_compare_unordered_above(a, b) : soft_compare_unordered_below(a, b);
    const int want = hardware_compare(number(a), number(b), unordered);
    if (got != want)
      report(unordered == 1 ? "compare (above)" : "compare (below)", a, b, got, want);
  }
}

void check_conversions(uint64_t a) {
  const double value = number(a);
  // The processor's own truncations, defined for every input.
  const int32_t want_int32 = _mm_cvttsd_si32(_mm_set_sd(value));
  if (soft_to_int32(a) != want_int32) {
    report("to_int32", a, 0, static_cast<uint32_t>(soft_to_int32(a)),
           static_cast<uint32_t>(want_int32));
  }
  if (value >= 0 && value < 4294967296.0) {
    const uint32_t want = static_cast<uint32_t>(value);
    if (soft_to_uint32(a) != want) report("to_uint32", a, 0, soft_to_uint32(a), want);
  }
}

void check_from_integers(uint32_t i) {
  const int32_t s = static_cast<int32_t>(i);
  if (soft_from_int32(s) != bits(static_cast<double>(s))) {
    report("from_int32", i, 0, soft_from_int32(s), bits(static_cast<double>(s)));
  }
  if (soft_from_uint32(i) != bits(static_cast<double>(i))) {
    report("from_uint32", i, 0, soft_from_uint32(i), bits(static_cast<double>(i)));
  }
}

// The program's numbers and their neighbours: what a field of 10 characters
// holds at its ends, the conversions' limits, the timer's clock, halves and
// the doubles next to them, and the special values.
std::vector<double> edge_values() {
  const double kValues[] = {0.0,
                            1.0,
                            2.0,
                            10.0,
                            0.5,
                            1.5,
                            2.5,
                            2.9,
                            0.1,
                            1e9,
                            1e12,
                            1e15,
                            65535.0,
                            65536.0,
                            1193182.0,
                            440.0,
                            18.0,
                            2147483647.0,
                            2147483648.0,
                            2147483648.5,
                            2147483647.5,
                            4294967295.0,
                            4294967296.0,
                            9007199254740992.0,
                            9007199254740993.0,
                            9999999999.0,
                            999999999.0,
                            4503599627370496.5,
                            1.7976931348623157e308,
                            2.2250738585072014e-308,
                            4.9e-324,
                            1e-310,
                            INFINITY,
                            NAN};
  std::vector<double> values;
  for (double v : kValues) {
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, INFINITY)}) {
      values.push_back(w);
      values.push_back(-w);
    }
  }
  values.push_back(number(0x7FF4000000000000ull));  // a signalling not-a-number
  values.push_back(number(0xFFF0000000000001ull));
  return values;
}

// Random operands of every shape: any bit pattern, whole numbers of up to
// 10 digits (as a field holds them), values near each other (where
// subtraction cancels), numbers near the smallest normal, and the program's
// own constants.
struct Operands {
  std::mt19937_64 random{20261225};

  uint64_t any() { return random(); }
  uint64_t whole() {
    const uint64_t digits = 1 + random() % 10;
    uint64_t limit = 1;
    for (uint64_t i = 0; i < digits; ++i) limit *= 10;
    const double v = static_cast<double>(random() % limit);
    return bits(random() & 1 ? -v : v);
  }
  uint64_t near(uint64_t other) { return other + (random() % 7) - 3; }
  uint64_t tiny() { return (random() & (1ull << 63)) | (random() % (4ull << 52)); }
  // The constants the program's own arithmetic meets its numbers with.
  uint64_t constant() {
    const double kConstants[] = {0.5, 1.0, 10.0, 1e9, 1e15, 2147483648.0, -2147483648.0};
    return bits(kConstants[random() % (sizeof kConstants / sizeof kConstants[0])]);
  }
  uint64_t pick(uint64_t other) {
    switch (random() % 6) {
      case 0:
        return any();
      case 1:
        return near(other);
      case 2:
        return tiny();
      case 3:
        return constant();
      default:
        return whole();
    }
  }
};

}  // namespace

int main() {
  const std::vector<double> edges = edge_values();
  for (double a : edges) {
    check_conversions(bits(a));
    for (double b : edges) check_pair(bits(a), bits(b));
  }
  for (uint32_t i : {0u, 1u, 2u, 65535u, 65536u, 1193182u, 2147483647u, 2147483648u, 4294967295u,
                     999999999u, 1000000000u}) {
    check_from_integers(i);
    check_from_integers(0u - i);
  }

  constexpr int kRandomCases = 2000000;
  Operands operands;
  for (int i = 0; i < kRandomCases; ++i) {
    const uint64_t a = operands.pick(0);
    const uint64_t b = operands.pick(a);
    check_pair(a, b);
    check_conversions(a);
    check_from_integers(static_cast<uint32_t>(operands.any()));
  }

  printf("%d mismatches in %d random cases and %zu edge values\n", failures, kRandomCases,
         edges.size());
  return failures == 0 ? 0 : 1;
}
