// Shape library of the outline search: 2-D float shapes, the similarity fit between two shapes,
// the eigen shape model and its update, and the further shape operations of the library.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gvs_outline.h"
#include "mpbase.h"

namespace {

// Rounds up to a multiple of 8: 13 becomes 16 and 16 stays 16.
inline size_t Up8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// The similarity fit; false when it is degenerate (no point counted, or a reference whose points
// all coincide), in which case params are the zero similarity.
bool Fit4(const Shape2D *shape, const Shape2D *reference, const float *weights, const MLong *mask, float *params,
          MLong first, MLong last) {
  // The fit finds a, b, tx and ty so that (a u - b v + tx, b u + a v + ty) maps the reference
  // points onto the shape with least weighted squared error, using only points first..last that
  // the mask leaves in.
  params[0] = params[1] = params[2] = params[3] = 0;
  if (first > last) return false;
  float W = 0, Sx = 0, Sy = 0, Su = 0, Sv = 0, Suu = 0, Sxu = 0, Sxv = 0;
  for (MLong i = first; i <= last; ++i) {
    if (mask != nullptr && mask[i] == 0) continue;
    float x = shape->pts[i].x, y = shape->pts[i].y, u = reference->pts[i].x, v = reference->pts[i].y;
    float w = 1;
    if (weights != nullptr) {
      w = weights[i];
    } else {
      // Without weights, every coordinate is truncated toward zero before it is summed.
      x = std::trunc(x);
      y = std::trunc(y);
      u = std::trunc(u);
      v = std::trunc(v);
    }
    W += w;
    Sx += w * x;
    Sy += w * y;
    Su += w * u;
    Sv += w * v;
    Suu += w * (u * u + v * v);
    Sxu += w * (x * u + y * v);
    Sxv += w * (y * u - x * v);
  }
  // det is W times the weighted spread of the reference about its mean, so it is zero only when no
  // weight counts or all counted reference points coincide; for references (0,0) and (2,0), det =
  // 2 * 4 - 2 * 2 = 4.
  const float det = W * Suu - Su * Su - Sv * Sv;
  if (det == 0) return false;
  // Worked case: if the shape is that reference shifted by (3,0), then Sxu = 10 and Sx = 8, giving
  // a = (20 - 16) / 4 = 1, b = 0, tx = (32 - 20) / 4 = 3 and ty = 0.
  params[0] = (W * Sxu - Sx * Su - Sy * Sv) / det;
  params[1] = (W * Sxv + Sx * Sv - Sy * Su) / det;
  params[2] = (Sx * Suu - Sxu * Su + Sxv * Sv) / det;
  params[3] = (Sy * Suu - Sxu * Sv - Sxv * Su) / det;
  return true;
}

// Undoes the similarity: it removes the translation, then rotates back and divides by the squared
// scale a² + b². A zero scale uses s = 1 so that nothing is divided by zero.
void MapInverse(const Shape2D *shape, Shape2D *out, const float *p) {
  const float a = p[0], b = p[1], tx = p[2], ty = p[3];
  const float q = a * a + b * b;
  const float s = q == 0 ? 1.0f : 1.0f / q;
  for (MLong i = 0; i < shape->count; ++i) {
    const float dx = s * (shape->pts[i].x - tx), dy = s * (shape->pts[i].y - ty);
    out->pts[i].x = dx * a + dy * b;
    out->pts[i].y = -dx * b + dy * a;
  }
}

// ShapeAffine that reports a degenerate fit: then the identity is kept and the shape is copied.
bool AffineOrKeep(const Shape2D *shape, const Shape2D *reference, const float *weights, const MLong *mask,
                  Shape2D *out, float *params) {
  // On success, out holds the shape carried into the reference's frame.
  if (!Fit4(shape, reference, weights, mask, params, 0, shape->count - 1)) {
    params[0] = 1;
    params[1] = params[2] = params[3] = 0;
    if (out != nullptr && out != shape) copyShape2D(out, shape);
    return false;
  }
  if (out != nullptr) MapInverse(shape, out, params);
  return true;
}

// File-level storage for the most recent fits of ShapeLike2 and Affine6Constrain; each call
// overwrites it.
float g_likeParams[4];
float g_affine6Params[6];

}  // namespace

extern "C" {

Shape2D *makeShape2D(MHandle mem, MLong n) {
  auto *s = static_cast<Shape2D *>(MMemAlloc(mem, sizeof(Shape2D)));
  if (s == nullptr) return nullptr;
  s->count = n;
  // A count of zero or less leaves pts null while still storing the count.
  s->pts = n > 0 ? static_cast<GvsPoint *>(MMemAlloc(mem, n * static_cast<MLong>(sizeof(GvsPoint)))) : nullptr;
  if (n > 0 && s->pts == nullptr) {
    MMemFree(mem, s);
    return nullptr;
  }
  if (n > 0) std::memset(s->pts, 0, sizeof(GvsPoint) * static_cast<size_t>(n));
  return s;
}

void freeShape2D(MHandle mem, Shape2D **shape) {
  // Clearing the caller's pointer makes a repeat call with the same pointer return early.
  if (shape == nullptr || *shape == nullptr) return;
  if ((*shape)->pts != nullptr) MMemFree(mem, (*shape)->pts);
  MMemFree(mem, *shape);
  *shape = nullptr;
}

Shape2DSet *makeShape2DSet(MHandle mem, MLong k, MLong n) {
  auto *set = static_cast<Shape2DSet *>(MMemAlloc(mem, sizeof(Shape2DSet)));
  if (set == nullptr) return nullptr;
  set->count = 0;
  set->shapes = static_cast<Shape2D **>(MMemAlloc(mem, k * static_cast<MLong>(sizeof(Shape2D *))));
  if (set->shapes == nullptr) {
    MMemFree(mem, set);
    return nullptr;
  }
  for (MLong i = 0; i < k; ++i) {
    set->shapes[i] = makeShape2D(mem, n);
    if (set->shapes[i] == nullptr) {
      freeShape2DSet(mem, &set);
      return nullptr;
    }
    // The count grows only after a shape is built, so a failed build frees just the shapes made so
    // far.
    set->count = i + 1;
  }
  return set;
}

void freeShape2DSet(MHandle mem, Shape2DSet **set) {
  if (set == nullptr || *set == nullptr) return;
  for (MLong i = 0; i < (*set)->count; ++i) freeShape2D(mem, &(*set)->shapes[i]);
  MMemFree(mem, (*set)->shapes);
  MMemFree(mem, *set);
  *set = nullptr;
}

// The sizes must follow the exact order in which makeShapeModel_buff carves the block; each piece
// is rounded to 8 bytes, so with m = 3 each m-float array takes 16 bytes.
MLong gvs_shape_model_bytes(MLong n, MLong m) {
  const size_t pts = Up8(sizeof(GvsPoint) * n);
  return static_cast<MLong>(Up8(sizeof(ShapeModel)) + 2 * (Up8(sizeof(Shape2D)) + pts) + Up8(4 * static_cast<size_t>(n)) +
                            4 * Up8(4 * static_cast<size_t>(m)) + Up8(sizeof(float *) * 2 * n) +
                            2 * static_cast<size_t>(n) * Up8(4 * static_cast<size_t>(m)));
}

// Carves header, mean, work, n point values, four m-float arrays, 2n row pointers and the 2n rows
// out of one block that must hold gvs_shape_model_bytes(n, m); every piece starts at a multiple of
// 8 from the block's start.
ShapeModel *makeShapeModel_buff(void *block, MLong n, MLong m, float fraction) {
  MByte *p = static_cast<MByte *>(block);
  auto *model = reinterpret_cast<ShapeModel *>(p);
  std::memset(model, 0, sizeof *model);
  p += Up8(sizeof(ShapeModel));
  model->n = n;
  model->m = m;
  model->fraction = fraction;
  Shape2D *shapes[2];
  for (auto &s : shapes) {
    s = reinterpret_cast<Shape2D *>(p);
    p += Up8(sizeof(Shape2D));
    s->count = n;
    s->pts = reinterpret_cast<GvsPoint *>(p);
    std::memset(s->pts, 0, sizeof(GvsPoint) * static_cast<size_t>(n));
    p += Up8(sizeof(GvsPoint) * n);
  }
  model->mean = shapes[0];
  model->work = shapes[1];
  model->pointValues = reinterpret_cast<float *>(p);
  p += Up8(4 * static_cast<size_t>(n));
  float **arrays[4] = {&model->eigenValues, &model->b, &model->lower, &model->upper};
  for (float **a : arrays) {
    *a = reinterpret_cast<float *>(p);
    p += Up8(4 * static_cast<size_t>(m));
  }
  // Rows 0..n-1 hold each point's x loadings and rows n..2n-1 its y loadings, one column per mode.
  model->rows = reinterpret_cast<float **>(p);
  p += Up8(sizeof(float *) * 2 * n);
  for (MLong r = 0; r < 2 * n; ++r, p += Up8(4 * static_cast<size_t>(m))) model->rows[r] = reinterpret_cast<float *>(p);
  return model;
}

ShapeModel *makeShapeModel(MHandle mem, MLong n, MLong m, float fraction) {
  void *block = MMemAlloc(mem, gvs_shape_model_bytes(n, m));
  return block == nullptr ? nullptr : makeShapeModel_buff(block, n, m, fraction);
}

void freeShapeModel(MHandle mem, ShapeModel **model) {
  if (model == nullptr || *model == nullptr) return;
  // A single free is enough because the whole model is one block; this applies only to models
  // built by makeShapeModel.
  MMemFree(mem, *model);
  *model = nullptr;
}

// The destination may be the source, since each point is read before it is written.
void scaleShape2D(const Shape2D *source, Shape2D *destination, float s) {
  for (MLong i = 0; i < source->count; ++i) {
    destination->pts[i].x = s * source->pts[i].x;
    destination->pts[i].y = s * source->pts[i].y;
  }
}

void GetAffine4Param(const Shape2D *shape, const Shape2D *reference, const float *weights, const MLong *mask,
                     float *params, MLong first, MLong last) {
  // The fit's success flag is dropped; a degenerate fit leaves params all zero.
  Fit4(shape, reference, weights, mask, params, first, last);
}

MLong ShapeAffine(const Shape2D *shape, const Shape2D *reference, const float *weights, const MLong *mask,
                  Shape2D *outShape, float *params) {
  // The result is always 0; a degenerate fit shows only as the identity params and a copied shape.
  AffineOrKeep(shape, reference, weights, mask, outShape, params);
  return 0;
}

void ShapeAffineBack(const Shape2D *shape, Shape2D *outShape, const float *p) {
  const float a = p[0], b = p[1], tx = p[2], ty = p[3];
  // Maps a shape from the reference frame back into image space; each point is read before it is
  // written, so both shapes may be the same.
  for (MLong i = 0; i < shape->count; ++i) {
    const float x = shape->pts[i].x, y = shape->pts[i].y;
    outShape->pts[i].x = a * x - b * y + tx;
    outShape->pts[i].y = b * x + a * y + ty;
  }
}

void ASMRefeshShape(Shape2D *shape, ShapeModel *model, const MLong *mask, MLong modeCount, float factor) {
  const MLong n = model->n;
  // A mode count of -1 means all m modes, a larger count is capped at m, and a negative count
  // leaves zero modes, which rebuilds the mean.
  MLong k = modeCount == -1 ? model->m : (modeCount < model->m ? modeCount : model->m);
  if (k < 0) k = 0;
  // Each coefficient is the projection of the unmasked deviations from the mean onto mode j's x
  // and y loadings.
  for (MLong j = 0; j < k; ++j) {
    float b = 0;
    for (MLong i = 0; i < n; ++i) {
      if (mask != nullptr && mask[i] == 0) continue;
      b += (shape->pts[i].x - model->mean->pts[i].x) * model->rows[i][j];
    }
    for (MLong i = 0; i < n; ++i) {
      if (mask != nullptr && mask[i] == 0) continue;
      b += (shape->pts[i].y - model->mean->pts[i].y) * model->rows[n + i][j];
    }
    // A factor of 0 turns the clamp off; otherwise b is held within factor times the mode's
    // bounds, so upper 2 with factor 1.5 cuts b = 4 down to 3.
    if (factor != 0) {
      const float hi = factor * model->upper[j];
      if (b > hi) {
        b = hi;
      } else {
        const float lo = factor * model->lower[j];
        if (lo > b) b = lo;
      }
    }
    model->b[j] = b;
  }
  // Every point is rebuilt, masked ones included, as the mean plus the weighted modes.
  for (MLong i = 0; i < n; ++i) {
    float x = model->mean->pts[i].x, y = model->mean->pts[i].y;
    for (MLong j = 0; j < k; ++j) {
      x += model->rows[i][j] * model->b[j];
      y += model->rows[n + i][j] * model->b[j];
    }
    shape->pts[i].x = x;
    shape->pts[i].y = y;
  }
}

void ASMUpdate(ShapeModel *model, Shape2D *shape, const float *weights, const MLong *mask, MLong modeCount,
               float factor) {
  // A degenerate fit leaves the shape as it is rather than collapsing it onto one point.
  if (!AffineOrKeep(shape, model->mean, weights, mask, model->work, model->params)) return;
  ASMRefeshShape(model->work, model, mask, modeCount, factor);
  ShapeAffineBack(model->work, shape, model->params);
}

// An unweighted mean of the points.
void cogShape2D(const Shape2D *shape, float *cx, float *cy) {
  float sx = 0, sy = 0;
  for (MLong i = 0; i < shape->count; ++i) {
    sx += shape->pts[i].x;
    sy += shape->pts[i].y;
  }
  *cx = sx / static_cast<float>(shape->count);
  *cy = sy / static_cast<float>(shape->count);
}

void transShape2D(const Shape2D *source, Shape2D *destination, float dx, float dy) {
  for (MLong i = 0; i < source->count; ++i) {
    destination->pts[i].x = source->pts[i].x + dx;
    destination->pts[i].y = source->pts[i].y + dy;
  }
}

// Scales each point's offset from the centroid, so the centroid stays put.
void zoomShape2D(Shape2D *shape, float s) {
  float cx, cy;
  cogShape2D(shape, &cx, &cy);
  for (MLong i = 0; i < shape->count; ++i) {
    shape->pts[i].x = cx + s * (shape->pts[i].x - cx);
    shape->pts[i].y = cy + s * (shape->pts[i].y - cy);
  }
}

float GetShapeMinX(const Shape2D *s) {
  // The min and max helpers read point 0 unguarded, so they need a count of at least 1.
  float v = s->pts[0].x;
  for (MLong i = 1; i < s->count; ++i) v = s->pts[i].x < v ? s->pts[i].x : v;
  return v;
}
float GetShapeMinY(const Shape2D *s) {
  float v = s->pts[0].y;
  for (MLong i = 1; i < s->count; ++i) v = s->pts[i].y < v ? s->pts[i].y : v;
  return v;
}
float GetShapeMaxX(const Shape2D *s) {
  float v = s->pts[0].x;
  for (MLong i = 1; i < s->count; ++i) v = s->pts[i].x > v ? s->pts[i].x : v;
  return v;
}
float GetShapeMaxY(const Shape2D *s) {
  float v = s->pts[0].y;
  for (MLong i = 1; i < s->count; ++i) v = s->pts[i].y > v ? s->pts[i].y : v;
  return v;
}

Shape2D *ShapeMoveToZero(MHandle mem, const Shape2D *shape) {
  // The caller owns the returned shape; it is translated so that its smallest x and y become 0.
  Shape2D *out = makeShape2D(mem, shape->count);
  if (out != nullptr) transShape2D(shape, out, -GetShapeMinX(shape), -GetShapeMinY(shape));
  return out;
}

void fitShape2Rect(const Shape2D *source, Shape2D *destination, float x, float y, float w, float h) {
  const float x0 = GetShapeMinX(source), y0 = GetShapeMinY(source);
  const float bw = GetShapeMaxX(source) - x0, bh = GetShapeMaxY(source) - y0;
  // One uniform scale fits the larger extent to the smaller rectangle side; a 20 by 10 shape in a
  // 100 by 50 rectangle gets s = 50 / 20 = 2.5 and becomes 50 by 25 at (x, y).
  const float s = (w < h ? w : h) / (bw > bh ? bw : bh);
  for (MLong i = 0; i < source->count; ++i) {
    destination->pts[i].x = (source->pts[i].x - x0) * s + x;
    destination->pts[i].y = (source->pts[i].y - y0) * s + y;
  }
}

float ShapeWHRate(const Shape2D *s) { return (GetShapeMaxX(s) - GetShapeMinX(s)) / (GetShapeMaxY(s) - GetShapeMinY(s)); }

void MirrorShape(const Shape2D *shape, Shape2D *out, float width, MLong, const MLong *pairsA, const MLong *pairsB) {
  // Each pair swaps places and is reflected about `width`; with width 100, an A point at x = 30
  // lands at B's slot as 70.
  for (MLong k = 0; k < shape->count; ++k) {
    const GvsPoint a = shape->pts[pairsA[k]], b = shape->pts[pairsB[k]];
    out->pts[pairsB[k]] = GvsPoint{width - a.x, a.y};
    out->pts[pairsA[k]] = GvsPoint{width - b.x, b.y};
  }
}

void ShapeDenoise(const Shape2D *reference, Shape2D *shape, float threshold) {
  for (MLong i = 0; i < shape->count; ++i) {
    // Each coordinate is tested separately: any coordinate that moves threshold or more from the
    // reference is reset to the reference's value.
    if (AbsVal(shape->pts[i].x - reference->pts[i].x) >= threshold) shape->pts[i].x = reference->pts[i].x;
    if (AbsVal(shape->pts[i].y - reference->pts[i].y) >= threshold) shape->pts[i].y = reference->pts[i].y;
  }
}

void LinearShape(Shape2D *out, const Shape2D *a, const Shape2D *b, float t, float *distances) {
  // The result is a + t(a - b), so t = 0 gives a and t = -1 gives b; distances are taken before
  // out is written, so out may alias a.
  for (MLong i = 0; i < a->count; ++i) {
    const float dx = a->pts[i].x - b->pts[i].x, dy = a->pts[i].y - b->pts[i].y;
    if (distances != nullptr) distances[i] = PntDist2(a->pts[i].x, a->pts[i].y, b->pts[i].x, b->pts[i].y);
    out->pts[i].x = a->pts[i].x + t * dx;
    out->pts[i].y = a->pts[i].y + t * dy;
  }
}

void ShapeLike2(const Shape2D *reference, Shape2D *shape, Shape2D *work, const MLong *mask, const float *weights,
                float threshold) {
  // Brings the shape into the reference frame; points that are masked out or lie farther than
  // threshold from their reference are replaced there, and the result is mapped back.
  ShapeAffine(shape, reference, weights, mask, work, g_likeParams);
  for (MLong i = 0; i < shape->count; ++i) {
    const GvsPoint r = reference->pts[i];
    if ((mask != nullptr && mask[i] == 0) || PntDist2(work->pts[i].x, work->pts[i].y, r.x, r.y) > threshold)
      work->pts[i] = r;
  }
  ShapeAffineBack(work, shape, g_likeParams);
}

void ShapeLike(MHandle mem, const Shape2D *reference, Shape2D *shape, const MLong *mask, const float *weights,
               float threshold) {
  // Allocation failure leaves the shape untouched.
  Shape2D *work = makeShape2D(mem, shape->count);
  if (work == nullptr) return;
  ShapeLike2(reference, shape, work, mask, weights, threshold);
  freeShape2D(mem, &work);
}

// The ranges are inclusive and laid end to end: firsts {0, 5} with lasts {2, 6} give the points 0,
// 1, 2, 5, 6.
void ExtractSubShape(const Shape2D *shape, Shape2D *sub, MLong rangeCount, const MLong *firsts, const MLong *lasts) {
  MLong k = 0;
  for (MLong r = 0; r < rangeCount; ++r)
    for (MLong i = firsts[r]; i <= lasts[r]; ++i) sub->pts[k++] = shape->pts[i];
}

void SaveSubShape(Shape2D *shape, const Shape2D *sub, MLong rangeCount, const MLong *firsts, const MLong *lasts) {
  MLong k = 0;
  for (MLong r = 0; r < rangeCount; ++r)
    for (MLong i = firsts[r]; i <= lasts[r]; ++i) shape->pts[i] = sub->pts[k++];
}

void ExtractSubShape2(const Shape2D *shape, Shape2D *sub, MLong first, MLong last) {
  ExtractSubShape(shape, sub, 1, &first, &last);
}

void SaveSubShape2(Shape2D *shape, const Shape2D *sub, MLong first, MLong last) {
  SaveSubShape(shape, sub, 1, &first, &last);
}

void ExtractSubList(const MLong *list, MLong *sub, MLong rangeCount, const MLong *firsts, const MLong *lasts) {
  MLong k = 0;
  for (MLong r = 0; r < rangeCount; ++r)
    for (MLong i = firsts[r]; i <= lasts[r]; ++i) sub[k++] = list[i];
}

void SaveSubList(MLong *list, const MLong *sub, MLong rangeCount, const MLong *firsts, const MLong *lasts) {
  MLong k = 0;
  for (MLong r = 0; r < rangeCount; ++r)
    for (MLong i = firsts[r]; i <= lasts[r]; ++i) list[i] = sub[k++];
}

void GetSubShape(const Shape2D *shape, Shape2D *sub, const MLong *indices) {
  for (MLong k = 0; k < sub->count; ++k) sub->pts[k] = shape->pts[indices[k]];
}

// All x values come first, then all y values, matching the x-then-y row order of the model.
void Shape2Vector(const Shape2D *shape, float *vector) {
  for (MLong i = 0; i < shape->count; ++i) {
    vector[i] = shape->pts[i].x;
    vector[shape->count + i] = shape->pts[i].y;
  }
}

void Vector2Shape(const float *vector, Shape2D *shape) {
  for (MLong i = 0; i < shape->count; ++i) shape->pts[i] = GvsPoint{vector[i], vector[shape->count + i]};
}

void copyShape2D(Shape2D *destination, const Shape2D *source) {
  destination->count = source->count;
  // memmove allows overlapping storage; the destination must hold source->count points.
  std::memmove(destination->pts, source->pts, sizeof(GvsPoint) * static_cast<size_t>(source->count));
}

Shape2D *cloneShape2D(MHandle mem, const Shape2D *shape) {
  Shape2D *c = makeShape2D(mem, shape->count);
  if (c != nullptr) copyShape2D(c, shape);
  return c;
}

// Each point is averaged across the set's shapes, for mean->count points.
void ShapeSetMean2(const Shape2DSet *set, Shape2D *mean) {
  for (MLong i = 0; i < mean->count; ++i) {
    float sx = 0, sy = 0;
    for (MLong k = 0; k < set->count; ++k) {
      sx += set->shapes[k]->pts[i].x;
      sy += set->shapes[k]->pts[i].y;
    }
    mean->pts[i] = GvsPoint{sx / static_cast<float>(set->count), sy / static_cast<float>(set->count)};
  }
}

Shape2D *ShapeSetMean(MHandle mem, const Shape2DSet *set) {
  // An empty set yields null.
  if (set->count < 1) return nullptr;
  Shape2D *mean = makeShape2D(mem, set->shapes[0]->count);
  if (mean != nullptr) ShapeSetMean2(set, mean);
  return mean;
}

// The first shape seeds the alignment; each round then aligns the mean of the aligned shapes to
// the plain mean, re-aligns every shape to it, and stops once that mean's distance from the plain
// mean no longer falls, so at least two rounds run.
void ShapeSetAlign2(MHandle mem, const Shape2DSet *set, Shape2DSet *aligned, const float *weights) {
  if (set->count < 1) return;
  const MLong n = set->shapes[0]->count;
  float p[4];
  copyShape2D(aligned->shapes[0], set->shapes[0]);
  for (MLong k = 1; k < set->count; ++k) ShapeAffine(set->shapes[k], set->shapes[0], weights, nullptr, aligned->shapes[k], p);
  Shape2D *plain = makeShape2D(mem, n);
  Shape2D *mean = makeShape2D(mem, n);
  Shape2D *meanAligned = makeShape2D(mem, n);
  if (plain != nullptr && mean != nullptr && meanAligned != nullptr) {
    ShapeSetMean2(set, plain);
    float previous = 0;
    for (MLong round = 0;; ++round) {
      if (round > 0) std::printf("> align shapes #%d\n", static_cast<int>(round - 1));
      ShapeSetMean2(aligned, mean);
      ShapeAffine(mean, plain, weights, nullptr, meanAligned, p);
      for (MLong k = 0; k < set->count; ++k)
        ShapeAffine(set->shapes[k], meanAligned, weights, nullptr, aligned->shapes[k], p);
      const float d = ShapeDist(meanAligned, plain);
      if (round > 0 && !(d < previous)) break;
      previous = d;
    }
  }
  freeShape2D(mem, &meanAligned);
  freeShape2D(mem, &mean);
  freeShape2D(mem, &plain);
}

void PntWeight(const Shape2DSet *set, float *weights) {
  // An empty or single-shape set gives every point weight 1.
  const MLong n = set->count > 0 ? set->shapes[0]->count : 0;
  if (set->count <= 1) {
    for (MLong i = 0; i < n; ++i) weights[i] = 1.0f;
    return;
  }
  auto *d = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(set->count)));
  // If the buffer cannot be allocated, the weights are left as they were.
  if (d == nullptr) return;
  // A point's total is the sum, over all points, of the variance across shapes of its distance to
  // each one; steadier points get larger weights because the weight is 1 over that total, with 0
  // where the total is 0.
  for (MLong i = 0; i < n; ++i) {
    float total = 0;
    for (MLong j = 0; j < n; ++j) {
      float mean = 0;
      for (MLong k = 0; k < set->count; ++k) {
        d[k] = PntDist(&set->shapes[k]->pts[i], &set->shapes[k]->pts[j]);
        mean += d[k];
      }
      mean /= static_cast<float>(set->count);
      float var = 0;
      for (MLong k = 0; k < set->count; ++k) var += (d[k] - mean) * (d[k] - mean);
      total += var / static_cast<float>(set->count);
    }
    weights[i] = total > 0 ? 1.0f / total : 0.0f;
  }
  std::free(d);
  // The weights are divided by the first point's weight, so point 0 ends up at 1 whenever its
  // weight is nonzero.
  const float w0 = weights[0];
  if (w0 != 0)
    for (MLong i = 0; i < n; ++i) weights[i] /= w0;
}

ShapeCache *makeShapeCache(MHandle mem, MLong k, MLong n) {
  auto *c = static_cast<ShapeCache *>(MMemAlloc(mem, sizeof(ShapeCache)));
  if (c == nullptr) return nullptr;
  c->counter = 0;
  c->capacity = k;
  c->n = n;
  // At least one float is allocated even when k is 0.
  c->values = static_cast<float *>(MMemAlloc(mem, 4 * (k > 0 ? k : 1)));
  c->set = makeShape2DSet(mem, k, n);
  if (c->values == nullptr || c->set == nullptr) {
    freeShapeCache(mem, &c);
    return nullptr;
  }
  return c;
}

void fillShapeCache(ShapeCache *cache, const Shape2D *shape) {
  for (MLong i = 0; i < cache->set->count; ++i) copyShape2D(cache->set->shapes[i], shape);
}

void freeShapeCache(MHandle mem, ShapeCache **cache) {
  if (cache == nullptr || *cache == nullptr) return;
  freeShape2DSet(mem, &(*cache)->set);
  if ((*cache)->values != nullptr) MMemFree(mem, (*cache)->values);
  MMemFree(mem, *cache);
  *cache = nullptr;
}

// Blends the aligned shape with its model rebuild by each point's weight: with w = 0.25, a point
// at x = 10 rebuilt at 20 becomes 17.5. Allocation failure leaves the shape unchanged.
void BSTMUpdate(MHandle mem, ShapeModel *model, Shape2D *shape, const float *weights, MLong modeCount) {
  Shape2D *aligned = makeShape2D(mem, shape->count);
  Shape2D *rebuilt = makeShape2D(mem, shape->count);
  if (aligned != nullptr && rebuilt != nullptr) {
    float p[4];
    ShapeAffine(shape, model->mean, weights, nullptr, aligned, p);
    copyShape2D(rebuilt, aligned);
    ASMRefeshShape(rebuilt, model, nullptr, modeCount, 1.0f);
    for (MLong i = 0; i < shape->count; ++i) {
      const float w = weights != nullptr ? weights[i] : 1.0f;
      aligned->pts[i].x = aligned->pts[i].x * w + rebuilt->pts[i].x * (1 - w);
      aligned->pts[i].y = aligned->pts[i].y * w + rebuilt->pts[i].y * (1 - w);
    }
    ShapeAffineBack(aligned, shape, p);
  }
  freeShape2D(mem, &rebuilt);
  freeShape2D(mem, &aligned);
}

void ASMUpdateLocked(MHandle mem, ShapeModel *model, Shape2D *shape, const MLong *locked) {
  Shape2D *entry = cloneShape2D(mem, shape);
  Shape2D *ref = cloneShape2D(mem, model->mean);
  if (entry != nullptr && ref != nullptr) {
    float p[4];
    // Runs 100 rounds; locked points are reset to their entry positions each round, and the
    // reference becomes the latest model rebuild rather than staying the mean.
    for (int round = 0; round < 100; ++round) {
      for (MLong i = 0; i < shape->count; ++i)
        if (locked != nullptr && locked[i] != 0) shape->pts[i] = entry->pts[i];
      ShapeAffine(shape, ref, nullptr, nullptr, model->work, p);
      ASMRefeshShape(model->work, model, nullptr, -1, 1.0f);
      copyShape2D(ref, model->work);
      ShapeAffineBack(model->work, shape, p);
    }
  }
  freeShape2D(mem, &ref);
  freeShape2D(mem, &entry);
}

void ASMPerturbShape(MHandle mem, Shape2D *shape, ShapeModel *model, MLong modeCount, float factor) {
  Shape2D *work = makeShape2D(mem, shape->count);
  if (work == nullptr) return;
  float p[4];
  ShapeAffine(shape, model->mean, nullptr, nullptr, work, p);
  const MLong n = model->n;
  // Unlike ASMRefeshShape, a mode count of 0 here selects all m modes.
  const MLong k = modeCount == 0 ? model->m : (modeCount < model->m ? modeCount : model->m);
  for (MLong j = 0; j < k; ++j) {
    float b = 0;
    for (MLong i = 0; i < n; ++i)
      b += (work->pts[i].x - model->mean->pts[i].x) * model->rows[i][j] +
           (work->pts[i].y - model->mean->pts[i].y) * model->rows[n + i][j];
    const float hi = factor * model->upper[j], lo = factor * model->lower[j];
    if (b > hi)
      b = hi;
    else if (lo > b)
      b = lo;
    // Each coefficient is clamped to factor times its bounds and then offset by twice its upper
    // bound before the shape is rebuilt.
    model->b[j] = 2 * model->upper[j] + b;
  }
  for (MLong i = 0; i < n; ++i) {
    float x = model->mean->pts[i].x, y = model->mean->pts[i].y;
    for (MLong j = 0; j < k; ++j) {
      x += model->rows[i][j] * model->b[j];
      y += model->rows[n + i][j] * model->b[j];
    }
    work->pts[i] = GvsPoint{x, y};
  }
  ShapeAffineBack(work, shape, p);
  freeShape2D(mem, &work);
}

// Fills params as x coefficients in [0] and [1], y coefficients in [2] and [3], and translations
// in [4] and [5]; a singular normal matrix leaves all six at zero.
void GetAffine6Param(const Shape2D *shape, const Shape2D *reference, const float *weights, float *params, MLong first,
                     MLong last) {
  // Weighted least squares of x' = p0 u + p1 v + p4 and y' = p2 u + p3 v + p5 (both share the
  // normal matrix of (u, v, 1)).
  double m[3][3] = {}, bx[3] = {}, by[3] = {};
  for (MLong i = first; i <= last; ++i) {
    const double w = weights != nullptr ? weights[i] : 1.0;
    const double r[3] = {reference->pts[i].x, reference->pts[i].y, 1.0};
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) m[a][b] += w * r[a] * r[b];
      bx[a] += w * r[a] * shape->pts[i].x;
      by[a] += w * r[a] * shape->pts[i].y;
    }
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int i = 0; i < 6; ++i) params[i] = 0;
  if (det == 0) return;
  // Cramer's rule: the right-hand side replaces column c and the resulting determinant is divided
  // by det.
  auto solve = [&](const double *rhs, double *out) {
    for (int c = 0; c < 3; ++c) {
      double t[3][3];
      std::memcpy(t, m, sizeof t);
      for (int r = 0; r < 3; ++r) t[r][c] = rhs[r];
      out[c] = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) - t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0])) /
               det;
    }
  };
  double sx[3], sy[3];
  solve(bx, sx);
  solve(by, sy);
  params[0] = static_cast<float>(sx[0]);
  params[1] = static_cast<float>(sx[1]);
  params[4] = static_cast<float>(sx[2]);
  params[2] = static_cast<float>(sy[0]);
  params[3] = static_cast<float>(sy[1]);
  params[5] = static_cast<float>(sy[2]);
}

// Points first..last are replaced by the affine image of the reference fitted to them.
void Affine6Constrain(const Shape2D *reference, Shape2D *shape, MLong first, MLong last) {
  GetAffine6Param(shape, reference, nullptr, g_affine6Params, first, last);
  const float *p = g_affine6Params;
  for (MLong i = first; i <= last; ++i) {
    const float u = reference->pts[i].x, v = reference->pts[i].y;
    shape->pts[i] = GvsPoint{p[0] * u + p[1] * v + p[4], p[2] * u + p[3] * v + p[5]};
  }
}

// The Euclidean distance, taken with FastSqrt.
float PntDist2(float x0, float y0, float x1, float y1) {
  return FastSqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
}
float PntDist(const GvsPoint *p, const GvsPoint *q) { return PntDist2(p->x, p->y, q->x, q->y); }
// Returns the same value as PntDist.
float PntDist3(const GvsPoint *p, const GvsPoint *q) { return PntDist2(p->x, p->y, q->x, q->y); }

// The sum of point-to-point distances over a's points.
float ShapeDist(const Shape2D *a, const Shape2D *b) {
  float s = 0;
  for (MLong i = 0; i < a->count; ++i) s += PntDist(&a->pts[i], &b->pts[i]);
  return s;
}

// The dot product of the vectors p0→p1 and p2→p3.
float vector_dot_mul(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
  return (x1 - x0) * (x3 - x2) + (y1 - y0) * (y3 - y2);
}

// The length of the first vector's projection onto the second.
float vector_project(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
  return vector_dot_mul(x0, y0, x1, y1, x2, y2, x3, y3) / PntDist2(x2, y2, x3, y3);
}

// By Pythagoras, the distance to the line through (x1, y1) and (x2, y2) comes from the distance to
// (x1, y1) and the projection along the line; point (3,4) with the line (0,0)–(1,0) gives d = 5, p
// = 3 and the result 4.
float dist_pnt2line(float x, float y, float x1, float y1, float x2, float y2) {
  const float d = PntDist2(x1, y1, x, y);
  const float p = vector_project(x1, y1, x, y, x1, y1, x2, y2);
  return FastSqrt(d * d - p * p);
}

// Returns degrees between -90 and 90, with 0 for a vertical line; (0,0) to (1,1) gives atan(1),
// which is 45.
float AngLine2X(float x0, float y0, float x1, float y1) {
  if (x0 == x1) return 0;
  return static_cast<float>(std::atan((y0 - y1) / (x0 - x1)) * 57.2958);
}

}  // extern "C"

extern "C" MLong MoreNonWhiteSpaceOnLine(FILE *file) {
  // Reads past blanks and tabs, looks at the next character, and puts everything back.
  int read[4096];
  int n = 0, c;
  // Only the first 4096 blanks are recorded for putting back.
  while ((c = std::fgetc(file)) == ' ' || c == '\t')
    if (n < 4096) read[n++] = c;
  // Nonzero when something other than a line end or end of file follows the blanks.
  const MLong more = c != '\r' && c != '\n' && c != EOF;
  if (c != EOF) std::ungetc(c, file);
  while (n > 0) std::ungetc(read[--n], file);
  return more;
}
