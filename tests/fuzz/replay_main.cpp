// Replays every file of a corpus folder through the fuzz entry point; passes when none crashes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: replay <corpus-dir>\n");
    return 2;
  }
  std::error_code ec;
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], ec)) {
    // Read as binary so that no line ending conversion changes the bytes the entry point gets.
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++n;
  }
  // An unreadable or empty folder is a failure, since a run that replayed nothing would otherwise
  // pass.
  if (ec || n == 0) {
    std::fprintf(stderr, "replay: no corpus at %s\n", argv[1]);
    return 1;
  }
  // A crash ends the process inside the loop, so reaching this line means no file failed and the 0
  // can be fixed text.
  std::printf("%d passed, 0 failed\n", n);
  return 0;
}
