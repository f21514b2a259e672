// Runs one operation over every file in the given folders, the way the fuzzer
// would: the kept findings must stay fixed, and the seeds must stay harmless.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_operation.h"

int main(int argc, char** argv) {
  using sheafly::fuzz::Op;
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_replay merge|split|compress DIR...\n");
    return 2;
  }
  const std::string op_name = argv[1];
  const Op op = op_name == "merge" ? Op::merge : op_name == "split" ? Op::split : Op::compress;
  int count = 0;
  for (int a = 2; a < argc; ++a) {
    std::vector<std::string> names;
    if (DIR* d = opendir(argv[a])) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = std::string(argv[a]) + "/" + name;
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "%s %s\n", op_name.c_str(), path.c_str());
      sheafly::fuzz::run_one(op, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  std::fprintf(stderr, "%d inputs replayed\n", count);
  return 0;
}
