// The extension library's single-pass walks at scale: removeDuplicates by a
// hashable key over 10^6 elements, latinized and toSlug over 1.6 MB of text
// full of combining marks, a read and a write through 10^4 nested
// dictionaries, and two texts built to be expensive at 10^5 and 10^6: one
// character with its marks out of canonical order, and digits that are no
// number; and numbers ICU's parser would read in the square of their nonzero
// digits, at 160,000 and 640,000 characters. Prints the median seconds of
// the runs with their spread, and how much each expensive text's time grows
// from 10^5 to 10^6 (linear: about 10) or from 160,000 to 640,000 (linear:
// about 4; quadratic: 16).
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_stats.h"
#include "ext/collection_editing.h"
#include "ext/dictionaries.h"
#include "ext/localization.h"
#include "ext/string_editing.h"
#include "ext/string_numbers.h"
#include "ext/strings.h"
#include "help_flag.h"

namespace {

// Seconds per run of `work`, `setup` run untimed before each.
bench::Spread timed(int runs, const std::function<void()>& setup,
                    const std::function<void()>& work) {
  // Only `work` lies between the two clock reads; `setup` runs before `start` is taken, so its
  // cost never enters the figures.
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
  // Pads the name to 56 columns so the spreads line up.
  std::printf("%-56s %s s\n", name, bench::spreadText(spread, "%.3f").c_str());
}

// Appends `unit` `count` times, so the byte length is count times the unit's bytes; in UTF-8,
// U+FF11 takes 3 bytes, so 160,000 units make 480,000 bytes.
std::string repeated(const char* unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// Wraps an empty object in depth-1 levels of {"k": ...}; depth 1 gives {}, and depth 3 gives
// {"k":{"k":{}}}.
ext::DynamicValue objectChain(std::size_t depth) {
  ext::DynamicValue value = ext::DynamicValue::Object{};
  for (std::size_t level = 1; level < depth; ++level) {
    ext::DynamicValue::Object outer;
    // Moving the inner value avoids copying the ever-deeper chain at each level, which would make
    // the build quadratic.
    outer.emplace("k", std::move(value));
    value = std::move(outer);
  }
  return value;
}

}  // namespace

constexpr const char* kUsage = "usage: ext_bench [--runs=N]\n";

int main(int argc, char** argv) {
  // Three runs by default here, not bench::kDefaultRuns.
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
    // Apart from help, --runs=N is the only argument accepted.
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
               // Refilled untimed before each run, since the timed call works on the vector itself
               // and each run must start from the same 10^6 values; the key x/2 maps 0 and 1 to 0,
               // 2 and 3 to 1, so half the elements are duplicates.
               numbers.clear();
               for (int i = 0; i < 1'000'000; ++i) numbers.push_back(i);
             },
             [&] { ext::removeDuplicates(numbers, [](int x) { return x / 2; }); }));

  std::string marked;
  // Each unit is 'e', U+0301 (2 bytes in UTF-8) and 'X', 4 bytes, so 400,000 units make 1.6 MB.
  for (int i = 0; i < 400'000; ++i) marked += "e\u0301X";
  std::string result;
  report("latinized, 400,000 x e+U+0301+X (1.6 MB)",
         timed(
             runs, [] {}, [&] { result = ext::latinized(marked); }));
  report("toSlug, the same text", timed(
                                      runs, [] {}, [&] { result = ext::toSlug(marked); }));

  constexpr std::size_t kDepth = 10'000;
  std::unordered_map<std::string, ext::DynamicValue> chain;
  // The map holds "k" → objectChain(9,999), which nests 9,998 levels around an empty object; a
  // path of 10^4 keys therefore reaches that empty object after 9,999 keys, and its last key names
  // an entry the empty object does not have.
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
               // No setup resets `chain`, so the runs after the first write into what the first
               // run left.
               ext::setValueAtPath(chain, std::span<const std::string>(path), ext::DynamicValue(7));
             }));
  // "a" + U+0301 U+0316 repeated: canonical reordering of one run costs its square.
  const auto outOfOrder = [](std::size_t scalars) {
    // Gives scalars/2 mark pairs, so 10^5 scalars means 50,000 pairs, 10^5 marks, all on one base
    // character, then a closing 'x'.
    std::string text = "a";
    for (std::size_t i = 0; i < scalars / 2; ++i) text += "\u0301\u0316";
    return text + "x";
  };
  // A run of 7s ended by 'x', so the whole text is not a number.
  const auto digits = [](std::size_t count) { return std::string(count, '7') + "x"; };
  // One expensive case: `text` builds an input of a given size and `work` is the call that gets
  // timed.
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
  // Each shape of number text that is not a plain decimal.
  const auto exponent = [](std::size_t count) { return std::string(count, '1') + "E5"; };
  const auto trailingComma = [](std::size_t count) { return std::string(count, '1') + ","; };
  const auto fullwidth = [](std::size_t count) { return repeated("\uFF11", count); };
  const auto arabicIndic = [](std::size_t count) { return repeated("\u0661", count); };
  const auto minusSign = [](std::size_t count) { return "\u2212" + std::string(count, '1'); };
  const auto twoSeparators = [](std::size_t count) {
    // For 160,000 this is 80,000 ones, '.', 79,998 ones and ".1", 160,001 characters with two
    // separators; count must be at least 4 so count / 2 - 2 cannot wrap.
    return std::string(count / 2, '1') + "." + std::string(count / 2 - 2, '1') + ".1";
  };
  const Expensive numberTexts[] = {
      {"doubleValue, 1...1E5", +exponent, [](const std::string& t) { (void)ext::doubleValue(t); }},
      {"doubleValue, 1...1 then a comma", +trailingComma,
       [](const std::string& t) { (void)ext::doubleValue(t); }},
      {"doubleValue, fullwidth digits", +fullwidth,
       [](const std::string& t) { (void)ext::doubleValue(t); }},
      {"doubleValue, Arabic-Indic digits, ar_EG", +arabicIndic,
       [](const std::string& t) { (void)ext::doubleValue(t, "ar_EG"); }},
      {"doubleValue, U+2212 then digits", +minusSign,
       [](const std::string& t) { (void)ext::doubleValue(t); }},
      {"doubleValue, two separators", +twoSeparators,
       [](const std::string& t) { (void)ext::doubleValue(t); }},
      {"floatValue, 1...1E5", +exponent, [](const std::string& t) { (void)ext::floatValue(t); }},
      {"cgFloatValue, 1...1E5", +exponent,
       [](const std::string& t) { (void)ext::cgFloatValue(t); }},
      {"formatted %g, 1...1E5", +exponent,
       [&](const std::string& t) { result = ext::formatted("%g", {t}); }},
  };
  // The two sizes one case is timed at, with the labels printed for them.
  struct Ladder {
    std::size_t small;
    std::size_t large;
    const char* smallName;
    const char* largeName;
  };
  // Times `e.work` at the small and the large size, reports both, then prints the ratio of their
  // medians; medians of 0.02 s and 0.2 s give 10.0x, the linear figure for 10^5 to 10^6.
  const auto climb = [&](const Expensive& e, const Ladder& ladder) {
    double medians[2] = {};
    for (int step = 0; step < 2; ++step) {
      // The text is built outside the timed lambda, so building it is never measured.
      const std::string text = e.text(step == 0 ? ladder.small : ladder.large);
      const bench::Spread spread = timed(
          runs, [] {}, [&] { e.work(text); });
      const char* size = step == 0 ? ladder.smallName : ladder.largeName;
      report((std::string(e.name) + ", " + size).c_str(), spread);
      medians[step] = spread.median;
    }
    std::printf("%-56s %.1fx\n",
                (std::string(e.name) + ", " + ladder.largeName + " / " + ladder.smallName).c_str(),
                medians[1] / medians[0]);
  };
  for (const Expensive& e : expensive) climb(e, {100'000, 1'000'000, "10^5", "10^6"});
  // 640,000 / 160,000 is a factor of 4, so linear growth prints about 4x and quadratic about 16x.
  for (const Expensive& e : numberTexts) climb(e, {160'000, 640'000, "160k", "640k"});
  std::printf("load after: %s\n", bench::loadAverage().c_str());
  return 0;
}
