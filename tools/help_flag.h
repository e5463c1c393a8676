#pragma once
// The command-line rule of every tool and benchmark: -h or --help prints the
// usage only when it stands alone. Beside other arguments the first of them
// is refused, so a mistyped command line never passes for a request for help.
//
//   if (auto why = quillo::helpNotAlone(argc, argv)) return usage(*why);
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// "--help takes no other argument: ARG", ARG being the first argument that is
// not that flag, when a help flag does not stand alone; nothing otherwise.
inline std::optional<std::string> helpNotAlone(int argc, char** argv) {
  for (int i = 1; argc > 2 && i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      return std::string(flag) + " takes no other argument: " + argv[i == 1 ? 2 : 1];
    }
  }
  return std::nullopt;
}

}  // namespace quillo
