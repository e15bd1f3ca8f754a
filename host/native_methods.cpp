// The native methods of the host class com.tolvik.SilkPortrait.SilkPortraitLib: unwrap bitmaps,
// arrays and strings, check their sizes, and hand them to the aff_* functions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "aff_save.h"
#include "android_bitmap.h"
#include "host_jni.h"
#include "mpbase.h"

#define SP_NATIVE(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_tolvik_SilkPortrait_SilkPortraitLib_##name

namespace {

constexpr char kHostClass[] = "com/tolvik/SilkPortrait/SilkPortraitLib";
constexpr jint kOutlineInts = 2 * SP_OUTLINE_POINTS;
constexpr jint kOrientInts = AFF_MAX_FACES;
constexpr jint kRectInts = 4 * AFF_MAX_FACES;
constexpr size_t kSaveTextSize = 16384;  // the longest parameter text is about 4.5 KB

FaceContext *g_hFaceContext = nullptr;
void *g_pMemoryBuf = nullptr;
MHandle g_hPool = nullptr;
MHandle g_hAMCM = nullptr;  // codec component manager of the full-resolution save
jint g_nFaceNum = 0;
jint g_online = 0;
SpHostClass g_host;

// True when the array is absent or holds at least n elements.
bool Holds(JNIEnv *env, jarray a, jint n) { return a == nullptr || env->GetArrayLength(a) >= n; }

// A pinned int array (critical access), released with its contents copied back.
class PinnedInts {
 public:
  PinnedInts(JNIEnv *env, jintArray a) : env_(env), a_(a) {
    if (a != nullptr) p_ = static_cast<jint *>(env->GetPrimitiveArrayCritical(a, nullptr));
  }
  ~PinnedInts() {
    if (p_ != nullptr) env_->ReleasePrimitiveArrayCritical(a_, p_, 0);
  }
  PinnedInts(const PinnedInts &) = delete;
  PinnedInts &operator=(const PinnedInts &) = delete;
  jint *get() const { return p_; }

 private:
  JNIEnv *env_;
  jintArray a_;
  jint *p_ = nullptr;
};

void ReleaseAll(JNIEnv *env) {
  aff_done(&g_hFaceContext);
  aff_save_big_release();
  if (g_hAMCM != nullptr) destroyAMCM(g_hAMCM);
  g_hAMCM = nullptr;
  if (g_hPool != nullptr) MMemMgrDestroy(g_hPool);
  g_hPool = nullptr;
  std::free(g_pMemoryBuf);
  g_pMemoryBuf = nullptr;
  sp_host_install_jni_backend(nullptr);
  if (g_host.cls != nullptr && env != nullptr) env->DeleteGlobalRef(g_host.cls);
  g_host = SpHostClass{};
  g_nFaceNum = 0;
}

bool LookUpHostClass(JNIEnv *env) {
  jclass clazz = env->FindClass(kHostClass);
  if (clazz == nullptr) {
    env->ExceptionClear();
    return false;
  }
  g_host.cls = static_cast<jclass>(env->NewGlobalRef(clazz));
  struct {
    jmethodID *id;
    const char *name, *sig;
  } methods[] = {
      {&g_host.openFile, "open_file_binary", "(Ljava/lang/String;)Ljava/io/InputStream;"},
      {&g_host.fileLength, "get_file_length", "(Ljava/io/InputStream;)I"},
      {&g_host.seekFile, "seek_file_binary", "(Ljava/io/InputStream;I)I"},
      {&g_host.readFile, "read_file_binary", "(Ljava/io/InputStream;[BI)I"},
      {&g_host.closeFile, "close_file_binary", "(Ljava/io/InputStream;)V"},
      {&g_host.readJpg, "read_file_jpg", "(Ljava/lang/String;)Landroid/graphics/Bitmap;"},
      {&g_host.recycleBitmap, "recycle_bitmap", "()V"},
  };
  bool ok = g_host.cls != nullptr;
  for (auto &m : methods) {
    if (!ok) break;
    *m.id = env->GetStaticMethodID(clazz, m.name, m.sig);
    if (*m.id == nullptr) {
      env->ExceptionClear();
      ok = false;
    }
  }
  env->DeleteLocalRef(clazz);
  return ok;
}

// Every effect step that failed in the call, one log line each: the face, the effect and why
// (the engine call that failed and its answer), and what became of the call; then the steps
// skipped with nothing to do on their face, each with its reason.
void LogStepFailures(const char *method, const char *outcome) {
  const AffStepFailure *list = nullptr;
  const MLong n = aff_step_failures(&list);
  for (MLong i = 0; i < n && i < AFF_MAX_STEP_FAILURES; ++i) {
    char why[256];
    aff_step_failure_text(&list[i], why, sizeof why);
    sp_host_log("%s: face %d: %s; %s", method, int(list[i].lFace), why, outcome);
  }
  if (n > AFF_MAX_STEP_FAILURES) sp_host_log("%s: %d more effect steps failed", method, int(n - AFF_MAX_STEP_FAILURES));
  const MLong k = aff_step_skips(&list);
  for (MLong i = 0; i < k && i < AFF_MAX_STEP_FAILURES; ++i) {
    char why[256];
    aff_step_skip_text(&list[i], why, sizeof why);
    sp_host_log("%s: face %d: %s", method, int(list[i].lFace), why);
  }
}

// A method that needs a loaded photograph with faces is called without one: why it does nothing.
void LogNoFaces(const char *method) {
  if (g_hFaceContext == nullptr)
    sp_host_log("%s: the library is not started (Init failed or Done was called); nothing was done", method);
  else
    sp_host_log("%s: no photo with faces is loaded (LoadImage found or was given none, or refused the photo); "
                "nothing was done", method);
}

// Reads the information of an RGBA_8888 bitmap and locks it. Returns 0 with the image described,
// otherwise the value the method returns: a negative bitmap result, or the non-negative
// information result of a bitmap in another format (then *locked stays false).
int LockRgba(JNIEnv *env, jobject bmp, ASVLOFFSCREEN *img, bool *locked, const char *method) {
  *locked = false;
  AndroidBitmapInfo info;
  int r = AndroidBitmap_getInfo(env, bmp, &info);
  if (r < 0) {
    sp_host_log("%s: the bitmap's information cannot be read (%d)", method, r);
    return r;
  }
  if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || info.width > INT32_MAX || info.height > INT32_MAX ||
      info.stride > INT32_MAX) {
    sp_host_log("%s: the bitmap is left alone: its format is %d, not RGBA_8888", method, info.format);
    return r;
  }
  void *pixels = nullptr;
  r = AndroidBitmap_lockPixels(env, bmp, &pixels);
  if (r < 0) {
    sp_host_log("%s: the bitmap cannot be locked (%d)", method, r);
    return r;
  }
  if (pixels == nullptr) {
    sp_host_log("%s: the bitmap has no pixels", method);
    AndroidBitmap_unlockPixels(env, bmp);
    return r;
  }
  std::memset(img, 0, sizeof *img);
  img->u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  img->i32Width = static_cast<MLong>(info.width);
  img->i32Height = static_cast<MLong>(info.height);
  img->ppu8Plane[0] = static_cast<MByte *>(pixels);
  img->pi32Pitch[0] = static_cast<MLong>(info.stride);
  *locked = true;
  return 0;
}

// Why a photograph was refused, in words for the log.
void LogRefusedPhoto(const ASVLOFFSCREEN &img, const char *method) {
  const int64_t pixels = static_cast<int64_t>(img.i32Width & ~1) * img.i32Height;
  if (g_hFaceContext == nullptr)
    sp_host_log("%s: the library is not started (Init failed or Done was called)", method);
  else if (img.i32Width < 2 || img.i32Height < 1)
    sp_host_log("%s: the photo %d x %d is too small: it needs 2 columns and 1 row", method, int(img.i32Width),
                int(img.i32Height));
  else if (pixels > AFF_MAX_PHOTO_PIXELS)
    sp_host_log("%s: the photo %d x %d is too large: %s takes at most %d pixels (the width rounded "
                "down to even, times the height)",
                method, int(img.i32Width), int(img.i32Height), method, AFF_MAX_PHOTO_PIXELS);
  else
    sp_host_log("%s: out of memory for the photo %d x %d", method, int(img.i32Width), int(img.i32Height));
}

// Whether the detector leaves the photograph unsearched: its even sides differ by more than a
// factor of 7 (it returns no face then, without looking).
bool PhotoUnsearched(const ASVLOFFSCREEN &img) {
  const int64_t w = img.i32Width & ~1, h = img.i32Height & ~1;
  return w > 7 * h || h > 7 * w;
}

}  // namespace

SP_NATIVE(jint, Init)(JNIEnv *env, jobject) {
  SpNativeCall call("Init");
  if (call.refused()) return -1;
  // A second start releases the first one's state before building anew.
  ReleaseAll(env);
  const uint32_t probe = 0x04030201u;
  MByte first;
  std::memcpy(&first, &probe, 1);
  if (first != 1) return -1;  // the parameter block and model files are little-endian
  sp_android_remember_vm(env);
  if (!LookUpHostClass(env)) {
    ReleaseAll(env);
    sp_host_log("Init: the host class %s or one of its file methods was not found", kHostClass);
    return -1;
  }
  g_hAMCM = createAMCM();
  g_pMemoryBuf = std::malloc(AFF_POOL_SIZE);
  if (g_pMemoryBuf != nullptr) g_hPool = MMemMgrCreate(g_pMemoryBuf, AFF_POOL_SIZE);
  if (g_hPool == nullptr || aff_init(g_hPool, &g_hFaceContext) != 0) {
    ReleaseAll(env);
    sp_host_log("Init: out of memory for the library's %d MiB buffer", AFF_POOL_SIZE >> 20);
    return -1;
  }
  sp_host_install_jni_backend(&g_host);
  return 0;
}

SP_NATIVE(void, Done)(JNIEnv *env, jobject) {
  SpNativeCall call("Done");
  if (!call.refused()) ReleaseAll(env);
}

SP_NATIVE(void, SetOnline)(JNIEnv *, jobject, jint mode) {
  SpNativeCall call("SetOnline");
  if (call.refused()) return;
  // Only modes 0 and 1 search: with another the contour stages hand back their working shape
  // untouched, all 95 points on one pixel, which GetOutLine would give as a fit.
  if (mode != 0 && mode != 1) {
    sp_host_log("SetOnline: refused: the mode %d is none of 0 (the contour placed on the face's feature points) and 1 "
                "(searched from the initial points); the mode stays %d",
                int(mode), int(g_online));
    return;
  }
  g_online = mode;
}

namespace {

// LoadImage's work on the locked image IMG (the bitmap's pixels, or a part of them): the photo is
// converted into the context and its faces taken from the arrays (detect 0) or detected at
// ROTATION (aff_detect_face_at). A part is a window of a photo its host searches in many: a
// window without a face is one of many and is not logged (the host sums them up).
jint LoadLocked(JNIEnv *env, jobject bitmap, const ASVLOFFSCREEN &img, jintArray faceNum, jintArray orients,
                jintArray rects, jint detect, jint rotation, bool part) {
  const char *method = part ? "LoadImagePart" : "LoadImage";
  jint count = 0;
  MLong loaded = -1, detected = -1;
  {
    PinnedInts n(env, faceNum), o(env, orients), rc(env, rects);
    loaded = aff_load_image(g_hFaceContext, &img);
    if (loaded == 0 && detect != 0 && rotation != 0)
      detected = aff_detect_face_at(g_hFaceContext, rotation, n.get(), o.get(), reinterpret_cast<MRECT *>(rc.get()));
    else if (loaded == 0)
      detected = aff_detect_face(g_hFaceContext, n.get(), o.get(), reinterpret_cast<MRECT *>(rc.get()), detect);
    // The count the context holds: 0 when the photograph or its face list was refused. Without a
    // count array the host learns of no face, so the methods that need faces stay closed.
    count = loaded == 0 && detected == 0 ? g_hFaceContext->faces.lFaceNum : 0;
    if (n.get() != nullptr && (loaded != 0 || detected != 0 || detect != 0)) n.get()[0] = count;
    if (faceNum == nullptr) count = 0;
    if (count == 0 && g_hFaceContext != nullptr) g_hFaceContext->faces.lFaceNum = 0;
  }
  g_nFaceNum = count;
  const int unlocked = AndroidBitmap_unlockPixels(env, bitmap);
  // The reasons reach the platform's log once the arrays are let go.
  if (loaded != 0)
    LogRefusedPhoto(img, method);
  else if (detected != 0 && aff_refusal()[0] != '\0')
    sp_host_log("%s: %s", method, aff_refusal());
  else if (detected != 0)
    sp_host_log("%s: face detection ran out of memory on the photo %d x %d", method, int(img.i32Width),
                int(img.i32Height));
  else if (part || detect == 0 || count != 0 || faceNum == nullptr)
    return unlocked;
  else if (PhotoUnsearched(img))
    sp_host_log("LoadImage: no face searched for in the photo %d x %d: its sides differ by more than a factor of 7, "
                "and the detector searches no such shape",
                int(img.i32Width), int(img.i32Height));
  else
    sp_host_log("LoadImage: no face found in the photo %d x %d", int(img.i32Width), int(img.i32Height));
  return unlocked;
}

// Whether the face arrays are long enough; otherwise the faces are closed and the refusal logged.
bool FaceArraysHold(JNIEnv *env, jintArray faceNum, jintArray orients, jintArray rects, const char *method) {
  if (Holds(env, faceNum, 1) && Holds(env, orients, kOrientInts) && Holds(env, rects, kRectInts)) return true;
  g_nFaceNum = 0;
  sp_host_log("%s: refused: the face arrays hold fewer than 1 count, 8 orientations or 32 rectangle ints", method);
  return false;
}

// The bitmap was not locked: the photograph handed in is not loaded, and the faces of the one
// before must not stay open, or the next Process would draw that photograph, with its faces'
// effects, into the host's bitmap.
void CloseFaces(JNIEnv *env, jintArray faceNum) {
  g_nFaceNum = 0;
  if (g_hFaceContext != nullptr) g_hFaceContext->faces.lFaceNum = 0;
  if (faceNum != nullptr) {
    const jint none = 0;
    env->SetIntArrayRegion(faceNum, 0, 1, &none);
  }
}

}  // namespace

SP_NATIVE(jint, LoadImage)(JNIEnv *env, jobject, jobject bitmap, jintArray faceNum, jintArray orients,
                     jintArray rects, jint detect) {
  SpNativeCall call("LoadImage");
  if (call.refused()) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (bitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (!FaceArraysHold(env, faceNum, orients, rects, "LoadImage")) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  ASVLOFFSCREEN img;
  bool locked;
  const int r = LockRgba(env, bitmap, &img, &locked, "LoadImage");
  if (!locked) {
    CloseFaces(env, faceNum);
    sp_host_log("LoadImage: no photo is loaded: the faces of the one before are closed");
    return r;
  }
  return LoadLocked(env, bitmap, img, faceNum, orients, rects, detect, 0, false);
}

// The faces of the part width x height at left, top of the bitmap, loaded as a photo of its own
// (as LoadImage of a bitmap holding only that part, without the copy: the rows are read where
// they lie), searched at ROTATION (0 every rotation, 1 to 4 one: see aff_detect_face_at). The
// rectangles are in the part's pixels. A host searching a photo again in windows for faces too
// small for its whole search calls this once a window; a window without a face is not logged.
SP_NATIVE(jint, LoadImagePart)(JNIEnv *env, jobject, jobject bitmap, jint left, jint top, jint width, jint height,
                         jint rotation, jintArray faceNum, jintArray orients, jintArray rects) {
  SpNativeCall call("LoadImagePart");
  if (call.refused()) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (bitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (!FaceArraysHold(env, faceNum, orients, rects, "LoadImagePart")) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  ASVLOFFSCREEN img;
  bool locked;
  const int r = LockRgba(env, bitmap, &img, &locked, "LoadImagePart");
  if (!locked) {
    CloseFaces(env, faceNum);
    sp_host_log("LoadImagePart: no photo is loaded: the faces of the one before are closed");
    return r;
  }
  // The part must lie on the bitmap (compared in 64 bits: left + width may pass 2^31).
  if (left < 0 || top < 0 || width < 1 || height < 1 || int64_t(left) + width > img.i32Width ||
      int64_t(top) + height > img.i32Height) {
    CloseFaces(env, faceNum);
    AndroidBitmap_unlockPixels(env, bitmap);
    sp_host_log("LoadImagePart: refused: the part %d x %d at %d, %d does not lie on the photo %d x %d", int(width),
                int(height), int(left), int(top), int(img.i32Width), int(img.i32Height));
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  img.ppu8Plane[0] += int64_t(top) * img.pi32Pitch[0] + int64_t(left) * 4;
  img.i32Width = width;
  img.i32Height = height;
  return LoadLocked(env, bitmap, img, faceNum, orients, rects, 1, rotation, true);
}

SP_NATIVE(void, LoadModel)(JNIEnv *env, jobject, jstring param, jstring dirConfig) {
  SpNativeCall call("LoadModel");
  if (call.refused() || param == nullptr) return;
  SpUtf text(env, param), dirs(env, dirConfig);
  if (text.refused() || dirs.refused()) {
    const SpUtf &bad = text.refused() ? text : dirs;
    sp_host_log("LoadModel: refused: the %s %s, which no template or folder name can hold; the look loaded "
                "before stays",
                text.refused() ? "parameter text" : "directory configuration", bad.why());
    return;
  }
  if (text.get() == nullptr) return;
  aff_load_model(g_hFaceContext, text.get(), dirs.get());
}

SP_NATIVE(jint, Process)(JNIEnv *env, jobject, jobject bitmap, jint faceIdx, jstring param) {
  SpNativeCall call("Process");
  if (call.refused()) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (bitmap == nullptr) return 0;
  if (g_nFaceNum == 0) {
    LogNoFaces("Process");
    return 0;
  }
  SpUtf text(env, param);
  if (text.refused()) {
    sp_host_log("Process: refused: the parameter text %s, which no template name can hold; nothing was done",
                text.why());
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  ASVLOFFSCREEN img;
  bool locked;
  const int r = LockRgba(env, bitmap, &img, &locked, "Process");
  if (!locked) return r;
  aff_clear_step_failures();
  const MLong done = aff_process(g_hFaceContext, faceIdx, text.get(), &img);
  const int unlocked = AndroidBitmap_unlockPixels(env, bitmap);
  LogStepFailures("Process", "the face's other effects were applied");
  if (done != 0 && aff_refusal()[0] != '\0') sp_host_log("Process: %s", aff_refusal());
  // A call the library refused (a face without a contour of this photo, a bitmap of another size,
  // a face beyond the list) drew nothing and left the bitmap untouched: the host that checks the
  // result learns it, where the unlock's 0 would read as drawn.
  return done != 0 ? ANDROID_BITMAP_RESULT_BAD_PARAMETER : unlocked;
}

SP_NATIVE(jint, CloneEffect)(JNIEnv *env, jobject, jobject bitmap) {
  SpNativeCall call("CloneEffect");
  if (call.refused()) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (bitmap == nullptr) return 0;
  if (g_nFaceNum == 0) {
    LogNoFaces("CloneEffect");
    return 0;
  }
  ASVLOFFSCREEN img;
  bool locked;
  const int r = LockRgba(env, bitmap, &img, &locked, "CloneEffect");
  if (!locked) return r;
  aff_clear_step_failures();
  aff_clone_effect(g_hFaceContext, &img);
  const int unlocked = AndroidBitmap_unlockPixels(env, bitmap);
  LogStepFailures("CloneEffect", "the other effects were applied");
  return unlocked;
}

SP_NATIVE(void, GetOutLine)(JNIEnv *env, jobject, jint faceIdx, jintArray initPoints, jintArray pointCount,
                            jintArray points) {
  SpNativeCall call("GetOutLine");
  if (call.refused()) return;
  if (g_nFaceNum == 0) {
    LogNoFaces("GetOutLine");
    return;
  }
  if (pointCount == nullptr || points == nullptr || !Holds(env, initPoints, kOutlineInts) ||
      !Holds(env, pointCount, 1) || !Holds(env, points, kOutlineInts)) {
    sp_host_log("GetOutLine: refused: the count array needs 1 int and the point arrays 190 ints; nothing was done");
    return;
  }
  if (faceIdx < 0 || faceIdx >= g_nFaceNum) {
    sp_host_log("GetOutLine: face %d is not among the %d face(s) of the photo loaded; nothing was done", int(faceIdx),
                int(g_nFaceNum));
    return;
  }
  MLong r = -1;
  {
    // Released in the reverse order: the initial points first, the points fitted last. A host may
    // hand one array as both, and a JVM that pins by copy copies each back at its release: the
    // fit must be the last copy written.
    PinnedInts p(env, points), n(env, pointCount), init(env, initPoints);
    r = aff_get_outline(g_hFaceContext, faceIdx, reinterpret_cast<const FaceOutline *>(init.get()), g_online, n.get(),
                        p.get());
  }
  if (r != 0 && aff_refusal()[0] != '\0') sp_host_log("GetOutLine: %s", aff_refusal());
}

SP_NATIVE(void, SetOutLine)(JNIEnv *env, jobject, jint faceIdx, jint count, jintArray points) {
  SpNativeCall call("SetOutLine");
  if (call.refused() || points == nullptr) return;
  if (g_nFaceNum == 0) {
    LogNoFaces("SetOutLine");
    return;
  }
  if (count < 0 || count > SP_OUTLINE_POINTS || !Holds(env, points, 2 * count)) {
    sp_host_log("SetOutLine: refused: %d points (at most 95, and the array must hold 2 ints for each); the outline "
                "was left as it was", int(count));
    return;
  }
  MLong r = -1;
  {
    PinnedInts p(env, points);
    r = aff_set_outline(g_hFaceContext, faceIdx, count, p.get());
  }
  if (r != 0 && aff_refusal()[0] != '\0') sp_host_log("SetOutLine: %s", aff_refusal());
}

SP_NATIVE(jstring, SaveModel)(JNIEnv *env, jobject) {
  SpNativeCall call("SaveModel");
  if (call.refused()) return nullptr;
  auto *buf = static_cast<char *>(std::malloc(kSaveTextSize));
  if (buf == nullptr) return nullptr;
  if (aff_save_model(g_hFaceContext, buf, kSaveTextSize) != 0) buf[0] = '\0';
  // The text holds template names as the host gave them, which may hold characters of four bytes.
  jstring s = sp_text_to_java(env, buf);
  std::free(buf);
  return s;
}

// The four int arrays are copied (each read once), their lengths handed on with them.
SP_NATIVE(jint, SaveBigImage)(JNIEnv *env, jobject, jstring srcPath, jint width, jint height, jint previewWidth,
                              jint previewHeight, jint rotatedPreviewWidth, jint rotatedPreviewHeight, jint faceIdx,
                              jint angle, jboolean rotate, jintArray faceNum, jintArray rects, jintArray orients,
                              jintArray outline, jstring paramText, jstring dirConfig, jstring dstPath, jint srcType) {
  SpNativeCall call("SaveBigImage");
  if (call.refused()) return -1;
  if (srcPath == nullptr || faceNum == nullptr || rects == nullptr || orients == nullptr || outline == nullptr ||
      paramText == nullptr || dirConfig == nullptr || dstPath == nullptr)
    return 2;
  auto copy = [env](jintArray a) {
    std::vector<MLong> v(static_cast<size_t>(env->GetArrayLength(a)));
    if (!v.empty()) env->GetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), reinterpret_cast<jint *>(v.data()));
    return v;
  };
  const std::vector<MLong> n = copy(faceNum), r = copy(rects), o = copy(orients), c = copy(outline);
  if (n.empty()) return 2;
  SpUtf src(env, srcPath), dst(env, dstPath), text(env, paramText), dirs(env, dirConfig);
  // A path (or a text naming template and folder paths) that no file name can hold is refused with
  // the reason: written as the JVM's own form of it, the save went to another file than the one asked for.
  const struct {
    const SpUtf &s;
    const char *what;
  } texts[] = {{src, "source path"}, {dst, "destination path"}, {text, "parameter text"},
               {dirs, "directory configuration"}};
  for (const auto &t : texts) {
    if (!t.s.refused()) continue;
    sp_host_log("SaveBigImage: refused: the %s %s, which no file name can hold; nothing was read or written", t.what,
                t.s.why());
    return 2;
  }
  if (src.get() == nullptr || dst.get() == nullptr || text.get() == nullptr || dirs.get() == nullptr) return 2;
  const AffSaveBigRequest req = {src.get(), width, height, previewWidth, previewHeight, rotatedPreviewWidth,
                                 rotatedPreviewHeight, faceIdx, angle, rotate ? 1 : 0, n.data(), r.data(),
                                 static_cast<MLong>(r.size()), o.data(), static_cast<MLong>(o.size()), c.data(),
                                 static_cast<MLong>(c.size()), text.get(), dirs.get(), dst.get(), srcType};
  const MChar *step = nullptr;
  aff_clear_step_failures();
  const MLong res = aff_save_big_file_ex(g_hFaceContext, g_hAMCM, &req, &step);
  LogStepFailures("SaveBigImage", "the save goes on with the face's other effects");
  if (res == 0 && aff_save_big_note()[0] != '\0') sp_host_log("SaveBigImage: %s: %s", src.get(), aff_save_big_note());
  const MChar *why = aff_refusal();
  if (res != 0)
    sp_host_log("SaveBigImage: the save of %s failed at %s (result %d)%s%s; %s was left as it was", src.get(),
                step ? step : "an unnamed step", int(res), why[0] != '\0' ? ": " : "", why, dst.get());
  return res;
}

SP_NATIVE(void, DecryptData)(JNIEnv *env, jobject, jbyteArray data, jint length) {
  SpNativeCall call("DecryptData");
  if (call.refused() || data == nullptr || length <= 0 || env->GetArrayLength(data) < length) return;
  auto *p = static_cast<MByte *>(env->GetPrimitiveArrayCritical(data, nullptr));
  if (p == nullptr) return;
  aff_decrypt_data(p, length);
  env->ReleasePrimitiveArrayCritical(data, p, 0);
}

SP_NATIVE(void, Getpuzzlevalue)(JNIEnv *env, jobject, jint x, jint y, jint width, jint height, jintArray points) {
  SpNativeCall call("Getpuzzlevalue");
  if (call.refused() || points == nullptr || env->GetArrayLength(points) < kOutlineInts) return;
  PinnedInts p(env, points);
  if (p.get() == nullptr) return;
  const MLong rect[4] = {x, y, width, height};
  puzzle(rect, p.get());
}
