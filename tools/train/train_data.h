// Training data of the face cascades: grey images, face boxes, window sampling with
// augmentation, and the per-window integrals and box-mean levels the cascades read.
#ifndef SP_TRAIN_DATA_H
#define SP_TRAIN_DATA_H

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace train {

constexpr int kWin = 20;             // window side of every face cascade
constexpr int kInt = kWin + 1;       // side of a window's integral image

struct Grey {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

bool ReadPgm(const std::string &path, Grey *out);
// Area-averaged resize of the image by 1/scale (scale >= 1).
Grey Shrink(const Grey &g, double scale);

struct Face {
  std::string split;
  int image = -1;  // index into Dataset::images
  double l = 0, t = 0, r = 0, b = 0;
  double roll = 0, yaw = 0;
  bool flagged = false;
  std::string identity;  // who it is ("-" when unknown)
};

struct ImageEntry {
  std::string split, pgm, name;  // name: the image's path in the kit (detection truth key)
  bool hasFaces = false;
};

struct Dataset {
  std::vector<ImageEntry> images;
  std::vector<Face> faces;
  std::vector<Grey> grey;
  std::vector<Grey> windows;            // 20 x 20 training face windows without a photo
  struct Crop {
    std::string kind, split;
    Grey g;
  };
  std::vector<Crop> crops;              // eye windows of the faces
  struct Part {
    std::string kind, split;
    int image = -1;
    double cx = 0, cy = 0, w = 0, roll = 0;
    std::string identity;
    bool located = false;            // eyes and face box known (the feature search's frames)
    double eye[4] = {0, 0, 0, 0};    // left eye x, y, right eye x, y
    double box[4] = {0, 0, 0, 0};    // face box left, top, right, bottom
  };
  std::vector<Part> parts;              // nose and mouth windows of the faces
  struct Landmarks {
    int face = -1;                     // index into faces
    double eye[2][2] = {};             // left and right eye centres
    double ref[16][2] = {};            // the teacher's points of the feature base's 16 points
    bool synth = false;                // a face of a synthesised photo
  };
  std::vector<Landmarks> landmarks;     // faces whose teachers agree
};

// Reads the list written by prep.py; loads every image of the list.
bool LoadDataset(const std::string &listPath, Dataset *ds, std::string *error);

// A synthesised face (tools/datakit/turn_faces.py): its own grey picture and its box in it.
struct SynthFace {
  std::string split, identity;
  Grey g;
  Face f;  // f.image is unused (-1)
};

// Reads the lines `synth <split> <pgm> <left> <top> <right> <bottom> <roll> <yaw> <identity>
// <source face>` of a synthesis list and loads their pictures; appends to out.
bool LoadSynth(const std::string &listPath, std::vector<SynthFace> *out, std::string *error);

// One 20 x 20 window with what the cascades need of it.
struct Window {
  std::array<uint8_t, kWin * kWin> px{};
  std::array<int32_t, kInt * kInt> sum{};   // integral: entry (y, x) covers rows < y, columns < x
  std::array<std::array<uint8_t, kWin * kWin>, 4> level{};  // box means of 1, 2, 4, 8 pixels
  uint32_t inv = 0;  // 2^28 / (324 * standard deviation over the inner 18 x 18), 0 when flat
};

// Fills sum, level and inv from px, as the detector's integrals and box means give them.
void PrepareWindow(Window *w);

struct Augment {
  double angleJitter = 6, scaleJitter = 0.06, shiftJitter = 0.04;
  double viewRoll = 0;      // the face appears rolled by this many degrees in the window
  bool mirror = false;
  bool photometric = true;  // lighting, blur and noise
};

// The window of the face: centred on its box, side the mean of the box sides, turned upright by
// the face's roll and then rolled by the view's angle, with random jitter.
Window SampleFace(const Grey &g, const Face &f, const Augment &a, std::mt19937 &rng);
// The window at (x, y) of side 20 * scale in the image, without rotation.
Window SampleSquare(const Grey &g, double x, double y, double side);

}  // namespace train

#endif
