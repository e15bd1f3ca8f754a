// Landmark teacher for the face data kit: dlib's HOG face detector and its
// 68-point shape predictor, run over a list of binary PPM (P6) images.
//
// Build (the data kit script does this; it is not part of the library build):
//   g++ -O2 -std=c++17 teacher_dlib.cpp -o teacher_dlib $(pkg-config --libs dlib-1)
//
// Input on stdin, one line per image:   PATH [L T R B]...
//   With no boxes the HOG detector finds the faces (upsampled once when the
//   image is small); with boxes given the predictor runs inside those boxes.
// Output on stdout, one JSON object per line:
//   {"image":PATH,"width":W,"height":H,"ms":T,"faces":[{"box":[l,t,r,b],
//    "score":S,"pts":[x0,y0,...,x67,y67]}]}
// Boxes are inclusive pixel rectangles as dlib reports them.

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads a binary P6 PPM with maxval 255; returns false on anything else.
bool read_ppm(const std::string& path, dlib::array2d<dlib::rgb_pixel>& img) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string magic;
  in >> magic;
  if (magic != "P6") return false;
  long dims[3];
  for (long& d : dims) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> d;
  }
  const long w = dims[0], h = dims[1], maxval = dims[2];
  if (!in || w <= 0 || h <= 0 || w > 20000 || h > 20000 || maxval != 255) return false;
  in.get();
  std::vector<unsigned char> buf(static_cast<size_t>(w) * h * 3);
  in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  if (in.gcount() != static_cast<std::streamsize>(buf.size())) return false;
  img.set_size(h, w);
  size_t k = 0;
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x, k += 3) img[y][x] = dlib::rgb_pixel(buf[k], buf[k + 1], buf[k + 2]);
  return true;
}

std::string json_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const char* model = argc > 1 ? argv[1] : "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  dlib::shape_predictor sp;
  try {
    dlib::deserialize(model) >> sp;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot load %s: %s\n", model, e.what());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream ls(line);
    std::string path;
    if (!(ls >> path)) continue;
    std::vector<dlib::rectangle> given;
    long l, t, r, b;
    while (ls >> l >> t >> r >> b) given.emplace_back(l, t, r, b);

    dlib::array2d<dlib::rgb_pixel> img;
    if (!read_ppm(path, img)) {
      std::cout << "{\"image\":\"" << json_escape(path) << "\",\"error\":\"unreadable\"}" << std::endl;
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::pair<dlib::rectangle, double>> faces;
    if (given.empty()) {
      // Small images are searched once more at twice the size, as the HOG
      // window (80 px) would otherwise miss faces under about 80 px.
      const bool up = img.nc() * img.nr() < 700 * 700;
      std::vector<dlib::rect_detection> dets;
      if (up) {
        dlib::array2d<dlib::rgb_pixel> big;
        dlib::pyramid_up(img, big, dlib::pyramid_down<2>());
        detector(big, dets);
        for (auto& d : dets)
          d.rect = dlib::rectangle(d.rect.left() / 2, d.rect.top() / 2, d.rect.right() / 2, d.rect.bottom() / 2);
      } else {
        detector(img, dets);
      }
      for (const auto& d : dets) faces.emplace_back(d.rect, d.detection_confidence);
    } else {
      for (const auto& g : given) faces.emplace_back(g, 0.0);
    }
    // Time of the detection alone (the predictor is not part of it).
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::ostringstream os;
    os << "{\"image\":\"" << json_escape(path) << "\",\"width\":" << img.nc() << ",\"height\":" << img.nr();
    std::ostringstream fs;
    fs << ",\"faces\":[";
    for (size_t i = 0; i < faces.size(); ++i) {
      const auto& rc = faces[i].first;
      dlib::full_object_detection shape = sp(img, rc);
      fs << (i ? "," : "") << "{\"box\":[" << rc.left() << "," << rc.top() << "," << rc.right() << ","
         << rc.bottom() << "],\"score\":" << faces[i].second << ",\"pts\":[";
      for (unsigned k = 0; k < shape.num_parts(); ++k)
        fs << (k ? "," : "") << shape.part(k).x() << "," << shape.part(k).y();
      fs << "]}";
    }
    fs << "]}";
    std::cout << os.str() << ",\"ms\":" << ms << fs.str() << std::endl;
  }
  return 0;
}
