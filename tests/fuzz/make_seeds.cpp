// make-seeds DIR: writes seed corpora for the fuzzers from our own bytes:
// DIR/block (sample targets), DIR/keys (recorded key sequences), DIR/console.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sample_target.h"

using namespace tintwell::sample;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// A key sequence as the fuzzer reads it: each piece after its length and a gap.
std::vector<uint8_t> Pieces(std::initializer_list<std::string> pieces) {
  std::vector<uint8_t> out;
  for (const std::string& piece : pieces) {
    out.push_back(static_cast<uint8_t>(piece.size()));
    out.push_back(5);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string root = argv[1];
  for (const char* sub : {"", "/block", "/keys", "/console"}) mkdir((root + sub).c_str(), 0755);
  int n = 0;
  for (uint32_t length : {0u, 24u, 499u, 500u, 501u, 700u, 3000u}) {
    WriteFile(root + "/block/target" + std::to_string(n++), MakeTarget(length));
  }
  BlockLayout late;
  late.offset = 2990;  // the block runs past the end
  WriteFile(root + "/block/late", MakeTarget(3000, late));
  BlockLayout bad;
  bad.offset = 2500;
  bad.colors[4] = 16;
  WriteFile(root + "/block/invalid", MakeTarget(3000, bad));

  const std::vector<std::vector<uint8_t>> keys = {
      Pieces({"cWbEfhmr", "S"}),
      Pieces({"\x1b[A\x1b[1;5D", "\x1bOP", "\x1b"}),
      Pieces({"\x1b", "[", "2", "4;5~", "\xc3\xa9", "\x1c"}),
      Pieces({"\x1b[[A\x1b[3^\x1bq\x7f", std::string(1, '\0')}),
      Pieces({"\x1b[?1;2c\x1b[<0;3;4M", "\xe2\x96", "\x92"}),
  };
  n = 0;
  for (const auto& seed : keys) WriteFile(root + "/keys/seq" + std::to_string(n++), seed);

  WriteFile(root + "/console/label", Bytes("\x07\x03\x03\x05\x06\x01\x07\x04B/W"));
  WriteFile(root + "/console/corner", Bytes("\x01\x50\x19\x04\x02ZZ\x05\x05\x00"));
  return 0;
}
