// The extension library's single-pass walks at scale: removeDuplicates by a
// hashable key over 10^6 elements, latinized and toSlug over 1.6 MB of text
// full of combining marks, a read and a write through 10^4 nested
// dictionaries, and two texts built to be expensive at 10^5 and 10^6: one
// character with its marks out of canonical order, and digits that are no
// number. Prints the median seconds of the runs with their spread, and how
// much each expensive text's time grows from 10^5 to 10^6 (linear: about 10).
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_stats.h"
#include "ext/collection_editing.h"
#include "ext/dictionaries.h"
#include "ext/string_editing.h"
#include "ext/string_numbers.h"
#include "ext/strings.h"
#include "help_flag.h"

namespace {

// Seconds per run of `work`, `setup` run untimed before each.
bench::Spread timed(int runs, const std::function<void()>& setup,
                    const std::function<void()>& work) {
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    setup();
    const auto start = std::chrono::steady_clock::now();
    work();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return bench::spreadOf(seconds);
}

void report(const char* name, const bench::Spread& spread) {
  std::printf("%-44s %s s\n", name, bench::spreadText(spread, "%.3f").c_str());
}

ext::DynamicValue objectChain(std::size_t depth) {
  ext::DynamicValue value = ext::DynamicValue::Object{};
  for (std::size_t level = 1; level < depth; ++level) {
    ext::DynamicValue::Object outer;
    outer.emplace("k", std::move(value));
    value = std::move(outer);
  }
  return value;
}

}  // namespace

constexpr const char* kUsage = "usage: ext_bench [--runs=N]\n";

int main(int argc, char** argv) {
  int runs = 3;
  if (auto why = quillo::helpNotAlone(argc, argv)) {
    std::fprintf(stderr, "ext_bench: %s\n%s", why->c_str(), kUsage);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!bench::parseRuns(arg, runs)) {
      std::fprintf(stderr, "ext_bench: bad argument: %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  std::printf("load before: %s\n", bench::loadAverage().c_str());

  std::vector<int> numbers;
  report("removeDuplicates, 10^6 ints, key x/2",
         timed(
             runs,
             [&] {
               numbers.clear();
               for (int i = 0; i < 1'000'000; ++i) numbers.push_back(i);
             },
             [&] { ext::removeDuplicates(numbers, [](int x) { return x / 2; }); }));

  std::string marked;
  for (int i = 0; i < 400'000; ++i) marked += "e\u0301X";
  std::string result;
  report("latinized, 400,000 x e+U+0301+X (1.6 MB)",
         timed(
             runs, [] {}, [&] { result = ext::latinized(marked); }));
  report("toSlug, the same text", timed(
                                      runs, [] {}, [&] { result = ext::toSlug(marked); }));

  constexpr std::size_t kDepth = 10'000;
  std::unordered_map<std::string, ext::DynamicValue> chain;
  chain.emplace("k", objectChain(kDepth - 1));
  const std::vector<std::string> path(kDepth, "k");
  std::optional<ext::DynamicValue> read;
  report("valueAtPath, depth 10^4",
         timed(
             runs, [] {},
             [&] { read = ext::valueAtPath(chain, std::span<const std::string>(path)); }));
  report("setValueAtPath, depth 10^4",
         timed(
             runs, [] {},
             [&] {
               ext::setValueAtPath(chain, std::span<const std::string>(path), ext::DynamicValue(7));
             }));
  // "a" + U+0301 U+0316 repeated: canonical reordering of one run costs its square.
  const auto outOfOrder = [](std::size_t scalars) {
    std::string text = "a";
    for (std::size_t i = 0; i < scalars / 2; ++i) text += "\u0301\u0316";
    return text + "x";
  };
  const auto digits = [](std::size_t count) { return std::string(count, '7') + "x"; };
  struct Expensive {
    const char* name;
    std::string (*text)(std::size_t);
    std::function<void(const std::string&)> work;
  };
  const Expensive expensive[] = {
      {"latinized, marks out of order", +outOfOrder,
       [&](const std::string& text) { result = ext::latinized(text); }},
      {"contains, marks out of order", +outOfOrder,
       [](const std::string& text) { (void)ext::contains(text, "x"); }},
      {"doubleValue, digits then x", +digits,
       [](const std::string& text) { (void)ext::doubleValue(text); }},
  };
  for (const Expensive& e : expensive) {
    double medians[2] = {};
    for (int power = 0; power < 2; ++power) {
      const std::size_t size = power == 0 ? 100'000 : 1'000'000;
      const std::string text = e.text(size);
      const bench::Spread spread = timed(
          runs, [] {}, [&] { e.work(text); });
      const std::string name = std::string(e.name) + (power == 0 ? ", 10^5" : ", 10^6");
      report(name.c_str(), spread);
      medians[power] = spread.median;
    }
    std::printf("%-44s %.1fx\n", (std::string(e.name) + ", 10^6 / 10^5").c_str(),
                medians[1] / medians[0]);
  }
  std::printf("load after: %s\n", bench::loadAverage().c_str());
  return 0;
}
