// Runs a fuzz target, without libFuzzer, on every file of the folders (or
// the files) named: the kept corpus and the crashes once found, each a
// regression test. A folder that is not there (no crash kept yet) is passed
// over; at least one input must run. Names starting with '.' are not inputs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int a = 1; a < argc; ++a) {
    const fs::path where = argv[a];
    std::error_code error;
    if (fs::is_regular_file(where, error)) {
      inputs.push_back(where);
    } else if (fs::is_directory(where, error)) {
      for (const auto& entry : fs::directory_iterator(where)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') inputs.push_back(entry.path());
      }
    } else {
      std::printf("%s: not there, passed over\n", argv[a]);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::printf("%s: cannot be read\n", input.c_str());
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", input.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs ran\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
