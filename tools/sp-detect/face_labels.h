// The face label files beside sample photos (PHOTO-NAME.json, "silkportrait-face-labels/1"): each
// face's "box" and "contour95", for the tools that take faces from labels instead of detection.
#ifndef SP_FACE_LABELS_H
#define SP_FACE_LABELS_H

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sp_types.h"

namespace labels {

struct LabelFace {
  MRECT box{};                 // left, top, right, bottom; all 0 when the file gives none
  std::vector<MLong> contour;  // 190 values (x, y of the 95 points, rounded), or empty
};

inline bool ReadText(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// Up to n numbers of the array that follows key at or after `from`, rounded.
inline std::vector<MLong> Numbers(const std::string &text, size_t from, size_t n) {
  std::vector<MLong> v;
  size_t q = text.find('[', from);
  while (q != std::string::npos && v.size() < n) {
    q = text.find_first_of("-0123456789", q + 1);
    if (q == std::string::npos) break;
    size_t used = 0;
    v.push_back((MLong)std::lround(std::stod(text.substr(q, 32), &used)));
    q += used;
  }
  return v;
}

// Every "contour95" array of a label file, rounded to pixels.
inline std::vector<std::vector<MLong>> LabelContours(const std::string &text) {
  std::vector<std::vector<MLong>> out;
  for (size_t p = text.find("\"contour95\""); p != std::string::npos; p = text.find("\"contour95\"", p + 1)) {
    std::vector<MLong> c = Numbers(text, p, 190);
    if (c.size() == 190) out.push_back(c);
  }
  return out;
}

// Every face of a label file: a "box" with the "contour95" that follows it.
inline std::vector<LabelFace> LabelFaces(const std::string &text) {
  std::vector<LabelFace> out;
  for (size_t p = text.find("\"box\""); p != std::string::npos; p = text.find("\"box\"", p + 1)) {
    LabelFace f;
    std::vector<MLong> b = Numbers(text, p, 4);
    if (b.size() == 4) f.box = MRECT{b[0], b[1], b[2], b[3]};
    const size_t c = text.find("\"contour95\"", p), next = text.find("\"box\"", p + 1);
    if (c != std::string::npos && (next == std::string::npos || c < next)) {
      f.contour = Numbers(text, c, 190);
      if (f.contour.size() != 190) f.contour.clear();
    }
    out.push_back(f);
  }
  return out;
}

// PHOTO-NAME.json beside PHOTO-NAME.EXT.
inline std::string LabelPath(const std::string &photo) {
  const size_t dot = photo.rfind('.'), slash = photo.rfind('/');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? photo.substr(0, dot) : photo;
  return stem + ".json";
}

// The file name without folder and extension.
inline std::string BaseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = b.rfind('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

}  // namespace labels

#endif
