// cascade_tool: checks, describes and derives cascade model tables.
//
//   cascade_tool describe-sparse TABLE [PARENT]   print the structure of a sparse table (a mirror with its parent)
//   cascade_tool mirror-sparse PARENT OUT         derive the mirror table of a sparse parent table
//   cascade_tool random-sparse SEED STAGES OUT    write a random table of the format (for checks only)
//   cascade_tool describe-lut TABLE [PARENT]      print the structure of a LUT Haar table
//   cascade_tool mirror-lut PARENT OUT            derive the mirror table of a LUT Haar parent table
//   cascade_tool random-lut SEED STAGES OUT       write a random LUT Haar table (for checks only)
//   cascade_tool describe-stump TABLE             print the structure of a feature-base stump cascade
//   cascade_tool describe-eye TABLE               print the structure of an eye-centre LUT cascade
//
// Exit status 0 on success, 1 when a table is refused (the reason goes to stderr), 2 on usage errors.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "cascade_tables.h"

namespace {

bool load(const char *path, std::vector<uint8_t> *out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool save(const char *path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

bool read_sparse(const char *path, const cascade::SparseModel *parent, cascade::SparseModel *m) {
  std::vector<uint8_t> bytes;
  if (!load(path, &bytes)) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  std::string why;
  if (!cascade::ReadSparse(bytes.data(), bytes.size(), parent, m, &why)) {
    std::cerr << path << ": refused: " << why << "\n";
    return false;
  }
  return true;
}

bool read_lut(const char *path, const cascade::LutModel *parent, cascade::LutModel *m) {
  std::vector<uint8_t> bytes;
  if (!load(path, &bytes)) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  std::string why;
  if (!cascade::ReadLut(bytes.data(), bytes.size(), parent, m, &why)) {
    std::cerr << path << ": refused: " << why << "\n";
    return false;
  }
  return true;
}

int usage() {
  std::cerr << "usage: cascade_tool describe-sparse TABLE [PARENT] | mirror-sparse PARENT OUT | "
               "random-sparse SEED STAGES OUT | describe-lut TABLE [PARENT] | mirror-lut PARENT OUT | "
               "random-lut SEED STAGES OUT | describe-stump TABLE | describe-eye TABLE\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  if (cmd == "describe-sparse") {
    cascade::SparseModel parent, m;
    const bool child = argc > 3;
    if (child && !read_sparse(argv[3], nullptr, &parent)) return 1;
    if (!read_sparse(argv[2], child ? &parent : nullptr, &m)) return 1;
    std::cout << cascade::DescribeSparse(m, child);
    return 0;
  }
  if (cmd == "mirror-sparse" && argc == 4) {
    cascade::SparseModel parent;
    if (!read_sparse(argv[2], nullptr, &parent)) return 1;
    return save(argv[3], cascade::WriteSparse(cascade::MirrorSparse(parent), true)) ? 0 : 1;
  }
  if (cmd == "random-sparse" && argc == 5) {
    std::mt19937 rng(static_cast<unsigned>(std::stoul(argv[2])));
    return save(argv[4], cascade::WriteSparse(cascade::RandomSparse(rng, std::stoi(argv[3]), 40), false)) ? 0 : 1;
  }
  if (cmd == "describe-stump") {
    std::vector<uint8_t> bytes;
    if (!load(argv[2], &bytes)) {
      std::cerr << argv[2] << ": cannot read\n";
      return 1;
    }
    cascade::StumpModel m;
    std::string why;
    if (!cascade::ReadStump(bytes.data(), bytes.size(), &m, &why)) {
      std::cerr << argv[2] << ": refused: " << why << "\n";
      return 1;
    }
    std::cout << cascade::DescribeStump(m);
    return 0;
  }
  if (cmd == "describe-eye") {
    std::vector<uint8_t> bytes;
    if (!load(argv[2], &bytes)) {
      std::cerr << argv[2] << ": cannot read\n";
      return 1;
    }
    cascade::EyeModel m;
    std::string why;
    if (!cascade::ReadEye(bytes.data(), bytes.size(), &m, &why)) {
      std::cerr << argv[2] << ": refused: " << why << "\n";
      return 1;
    }
    std::cout << cascade::DescribeEye(m);
    return 0;
  }
  if (cmd == "describe-lut") {
    cascade::LutModel parent, m;
    const bool child = argc > 3;
    if (child && !read_lut(argv[3], nullptr, &parent)) return 1;
    if (!read_lut(argv[2], child ? &parent : nullptr, &m)) return 1;
    std::cout << cascade::DescribeLut(m, child);
    return 0;
  }
  if (cmd == "mirror-lut" && argc == 4) {
    cascade::LutModel parent;
    if (!read_lut(argv[2], nullptr, &parent)) return 1;
    return save(argv[3], cascade::WriteLut(cascade::MirrorLut(parent), true)) ? 0 : 1;
  }
  if (cmd == "random-lut" && argc == 5) {
    std::mt19937 rng(static_cast<unsigned>(std::stoul(argv[2])));
    return save(argv[4], cascade::WriteLut(cascade::RandomLut(rng, std::stoi(argv[3]), 40), false)) ? 0 : 1;
  }
  return usage();
}
