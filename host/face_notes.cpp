// What is noted of each face beside the face context, for the photo and the face list loaded:
// what the second look at its eyes made of its outline (top_edge_eyes.cpp), and whether it has a
// contour of this photo at all.
//
// The context keeps one outline per face slot, and nothing in it tells a contour fitted or set for
// the photo loaded from one left there by the photo before (or the zeros of a fresh context): a
// photo loaded anew keeps the outlines of the one before, and an effect drawn by them lands where
// that photo's face was. A face has a contour from the moment the outline access fits one to it or
// the host hands one in, until a photo or a face list is loaded; the pipeline and the clone draw
// no face without one. The context's layout is fixed, so the notes are kept here, found by the
// context's address.
#include <cstring>
#include <mutex>

#include "aff_pipeline.h"

namespace {

// The notes of a few contexts at once (a host holds one; tests make several in turn). A context
// not among them has nothing noted: its faces keep the rules for faces never looked at, and have
// no contour (drawn on by nothing until one is fitted or set again). Contexts used on different
// threads share the table, so it is read and written under its lock.
struct ContextNotes {
  const FaceContext *ctx;
  MLong look[2][AFF_MAX_FACES];  // the preview's list, the full-size save's
  MLong contour[AFF_MAX_FACES];  // the preview's list: 1 for a contour fitted or set since the photo was loaded
};
constexpr int kContexts = 8;
ContextNotes g_notes[kContexts];
int g_nextSlot = 0;
std::mutex g_notesLock;

ContextNotes *NotesOf(const FaceContext *ctx) {
  for (ContextNotes &c : g_notes)
    if (c.ctx == ctx) return &c;
  return nullptr;
}

// The context's notes, made empty in a free slot (or in the one taken longest ago) when it has none.
ContextNotes *MadeNotesOf(const FaceContext *ctx) {
  ContextNotes *c = NotesOf(ctx);
  if (c != nullptr) return c;
  c = NotesOf(nullptr);
  if (c == nullptr) {
    c = &g_notes[g_nextSlot];
    g_nextSlot = (g_nextSlot + 1) % kContexts;
  }
  std::memset(c, 0, sizeof *c);
  c->ctx = ctx;
  return c;
}

bool FaceSlot(const FaceContext *ctx, MLong face) { return ctx != nullptr && face >= 0 && face < AFF_MAX_FACES; }

}  // namespace

extern "C" void aff_set_eye_look(const FaceContext *ctx, MLong face, MLong big, MLong look) {
  if (!FaceSlot(ctx, face)) return;
  std::lock_guard<std::mutex> lock(g_notesLock);
  ContextNotes *c = look == AFF_EYES_NOT_LOOKED ? NotesOf(ctx) : MadeNotesOf(ctx);
  if (c != nullptr) c->look[big != 0 ? 1 : 0][face] = look;
}

extern "C" MLong aff_eye_look(const FaceContext *ctx, MLong face, MLong big) {
  if (!FaceSlot(ctx, face)) return AFF_EYES_NOT_LOOKED;
  std::lock_guard<std::mutex> lock(g_notesLock);
  const ContextNotes *c = NotesOf(ctx);
  return c != nullptr ? c->look[big != 0 ? 1 : 0][face] : AFF_EYES_NOT_LOOKED;
}

extern "C" void aff_set_face_contour(const FaceContext *ctx, MLong face, MBool has) {
  if (!FaceSlot(ctx, face)) return;
  std::lock_guard<std::mutex> lock(g_notesLock);
  ContextNotes *c = has ? MadeNotesOf(ctx) : NotesOf(ctx);
  if (c != nullptr) c->contour[face] = has ? 1 : 0;
}

extern "C" MBool aff_face_has_contour(const FaceContext *ctx, MLong face) {
  if (!FaceSlot(ctx, face)) return MFalse;
  std::lock_guard<std::mutex> lock(g_notesLock);
  const ContextNotes *c = NotesOf(ctx);
  return c != nullptr && c->contour[face] != 0 ? MTrue : MFalse;
}

extern "C" const MChar *aff_contour_left(const FaceContext *ctx, MLong face, const MChar *kept) {
  if (aff_face_has_contour(ctx, face)) return kept;
  return "the face still has no contour of the photo loaded (nothing is drawn on it until GetOutLine fits one or "
         "SetOutLine hands one in)";
}

extern "C" void aff_forget_face_notes(const FaceContext *ctx) {
  if (ctx == nullptr) return;
  std::lock_guard<std::mutex> lock(g_notesLock);
  if (ContextNotes *c = NotesOf(ctx)) std::memset(c, 0, sizeof *c);
}
