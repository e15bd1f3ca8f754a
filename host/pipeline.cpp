// The effect pipeline: one face's parameters applied to the photograph as a fixed chain of effects
// on three engines (retouch, makeup, warp).
//
// The working image pWorkImage holds the photograph with the effects of every processed face
// except the one being edited, so processing the same face again starts from the same pixels.
// With two or more faces, the photograph as loaded is kept in pSaveArea (its own buffer from the
// context's pool, never inside an engine pool); when the edited face changes, the working image is
// rebuilt from it by applying every other face's stored parameters, so a face's effects are never
// applied on top of themselves.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "aff_engines.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "mstring.h"
#include "sp_pixconv.h"

namespace {

constexpr MLong kAccumulateLimit = 0x500000;  // YUYV images from this size on are not accumulated
constexpr MDWord kMakeupFormatYuyv = 0x23;
constexpr MDWord kRetouchFormatYuyv = 2;

// The geometry an effect is placed by.
struct FaceGeometry {
  MRECT rect;
  MLong orient;           // face orientation code
  FaceOutline *outline;   // 95 points; the retouch engine keeps the pointer while it holds the face
  MLong eyeLook;          // what a second look at its eyes made of the outline (AffEyeLook)
};

// Colour argument of a packed 0xRRGGBB value.
_CmdColorParam Colour(MDWord rgb, MLong extra) {
  return {static_cast<MLong>((rgb >> 16) & 0xFF), static_cast<MLong>((rgb >> 8) & 0xFF),
          static_cast<MLong>(rgb & 0xFF), extra};
}

// The engines' packing: red in the low byte.
MDWord Packed(const _CmdColorParam &c) {
  return static_cast<MDWord>(c.lRed & 0xFF) | static_cast<MDWord>(c.lGreen & 0xFF) << 8 |
         static_cast<MDWord>(c.lBlue & 0xFF) << 16;
}

// A colour count of a parameter block, kept inside the four entries of the colour arrays.
MLong ColourCount(MLong n) { return n < 0 ? 0 : (n > AFF_MAX_COLORS ? AFF_MAX_COLORS : n); }

// Every effect takes its intensities in percent: values from a parameter text or block are held
// to 0..100 before an engine sees them (larger ones would overflow its strength arithmetic).
MLong Percent(MLong v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// ---- One step ----

// The first call that failed in a step, with its result: why the step failed. A step whose engine
// had nothing to do on the face (its part of the face beyond the photo's edge) answers -1 as a
// failing effect does, names no failing call and says why it was skipped.
struct StepNote {
  const MChar *call = nullptr;
  MLong result = 0;
  const MChar *skipped = nullptr;
};

struct StepRun {
  FaceContext *ctx;
  const FaceGeometry &g;
  const AffParamBlock &block;
  MByte *yuyv;
  MLong w, h;
  MDWord bits;
  StepNote *note;  // null when nobody asks why
};

// Keeps the first failing call of a step and passes its result on.
MLong Note(const StepRun &s, const MChar *call, MLong result) {
  if (result != 0 && s.note != nullptr && s.note->call == nullptr) *s.note = {call, result};
  return result;
}

// An engine call whose failure is noted under the call's own name.
#define SP_NOTED(s, fn, ...) Note(s, #fn, fn(__VA_ARGS__))
// A step that fails without an engine call: what was missing, noted with result -1.
constexpr MLong kNoCall = -1;
// The teeth whitening's answer for a mouth one row high at the tooth mask's scale.
constexpr MLong kToothMaskOneRow = -1;
constexpr MChar kNotBuilt[] = "its engine, which is not part of this build";

bool MakeupCoreLinked() {
  return AFF_LINKED(AFM_InitialEngine) && AFF_LINKED(AFM_SetInputFaceOutline) && AFF_LINKED(AFM_SetInputImage);
}

ASVLOFFSCREEN MakeupImage(const StepRun &s) {
  ASVLOFFSCREEN img;
  std::memset(&img, 0, sizeof img);
  img.u32PixelArrayFormat = kMakeupFormatYuyv;
  img.i32Width = s.w;
  img.i32Height = s.h;
  img.ppu8Plane[0] = s.yuyv;
  img.pi32Pitch[0] = 2 * s.w;
  return img;
}

// Builds the makeup engine when its pool was let go and hands it the face and the image when they
// changed. Returns false when the engine cannot be made; *r becomes -1 when handing in failed.
bool MakeupSetUp(const StepRun &s, MLong *r) {
  FaceContext *ctx = s.ctx;
  if (ctx->hMakeupMem == nullptr) {
    MHandle pool = MMemMgrCreate(ctx->pWorkBuf, AFF_MAKEUP_POOL_SIZE);
    if (pool == nullptr) {
      Note(s, "the makeup engine's memory pool", kNoCall);
      return false;
    }
    AfmEngine *engine = nullptr;
    if (SP_NOTED(s, AFM_InitialEngine, pool, &engine) != 0 || engine == nullptr) {
      Note(s, "AFM_InitialEngine", kNoCall);
      MMemMgrDestroy(pool);
      return false;
    }
    ctx->hMakeupMem = pool;
    ctx->hMakeupEngine = engine;
    ctx->bMakeupInputSet = 0;
    // A new engine holds no template model: every model is handed again at its step.
    ctx->dwPendingModels = AFF_TPL_ALL;
  }
  if (ctx->bMakeupInputSet == 0) {
    auto *engine = static_cast<AfmEngine *>(ctx->hMakeupEngine);
    const ASVLOFFSCREEN img = MakeupImage(s);
    const MLong a = SP_NOTED(s, AFM_SetInputFaceOutline, engine, &s.g.outline->pts[0].x, SP_OUTLINE_POINTS);
    const MLong b = SP_NOTED(s, AFM_SetInputImage, engine, &img);
    ctx->bMakeupInputSet = 1;
    *r = (a != 0 || b != 0) ? -1 : 0;
  }
  return true;
}

// Hands the model of a template when its bit is asked for or pending.
template <typename Setter>
void HandModel(const StepRun &s, MDWord bit, int model, const MChar *name, Setter set, MLong *r) {
  FaceContext *ctx = s.ctx;
  if (((s.bits | ctx->dwPendingModels) & bit) == 0) return;
  if (Note(s, name, set(static_cast<AfmEngine *>(ctx->hMakeupEngine), &ctx->models[model])) != 0) *r = -1;
  ctx->dwPendingModels &= ~bit;
}

void Fail(MLong call, MLong *r) {
  if (call != 0) *r = -1;
}

MLong MakeupStep(const StepRun &s, MLong id, MLong intensity, const _CmdColorParam *colours, MLong r) {
  FaceContext *ctx = s.ctx;
  auto *e = static_cast<AfmEngine *>(ctx->hMakeupEngine);
  const ASVLOFFSCREEN img = MakeupImage(s);
  MRECT a, b;
  switch (id) {
    case AFF_FX_IRIS: {
      if (!AFF_LINKED(AFM_IrisDetect) || !AFF_LINKED(AFM_SetInputIrisCircle) || !AFF_LINKED(AFM_SetIrisColor) ||
          !AFF_LINKED(AFM_SetIrisIntensity) || !AFF_LINKED(AFM_SetIrisModel) || !AFF_LINKED(AFM_IrisColor))
        return Note(s, kNotBuilt, kNoCall);
      if (SP_NOTED(s, AFM_IrisDetect, e, &ctx->irisCircles[0], &ctx->irisCircles[1]) != 0 || r == -1) return -1;
      Fail(SP_NOTED(s, AFM_SetInputIrisCircle, e, &ctx->irisCircles[0], &ctx->irisCircles[1]), &r);
      if (colours != nullptr) Fail(SP_NOTED(s, AFM_SetIrisColor, e, Packed(colours[0])), &r);
      Fail(SP_NOTED(s, AFM_SetIrisIntensity, e, intensity), &r);
      HandModel(s, AFF_TPL_IRIS, AFF_MODEL_IRIS, "AFM_SetIrisModel", AFM_SetIrisModel, &r);
      return SP_NOTED(s, AFM_IrisColor, e, &img) != 0 ? -1 : r;
    }
    case AFF_FX_CONTACT_LENS: {
      if (!AFF_LINKED(AFM_SetContactLenIntensity) || !AFF_LINKED(AFM_SetLenModel) || !AFF_LINKED(AFM_ContactLen))
        return Note(s, kNotBuilt, kNoCall);
      const MLong flag = MSCsStr(s.block.szContactLensTemplate, "actual") != nullptr ? 1 : 0;
      Fail(SP_NOTED(s, AFM_SetContactLenIntensity, e, intensity), &r);
      HandModel(
          s, AFF_TPL_CONTACTLENS, AFF_MODEL_CONTACTLENS, "AFM_SetLenModel",
          [flag](AfmEngine *en, const AfmModel *m) { return AFM_SetLenModel(en, m, flag); }, &r);
      return SP_NOTED(s, AFM_ContactLen, e, &img) != 0 ? -1 : r;
    }
    case AFF_FX_EYE_SHADOW: {
      if (!AFF_LINKED(AFM_SetEyeShadowIntensity) || !AFF_LINKED(AFM_SetEyeGlitterIntensity) ||
          !AFF_LINKED(AFM_SetEyeShadowModel) || !AFF_LINKED(AFM_SetEyeShadowMultiColor) ||
          !AFF_LINKED(AFM_EyeShadow) || !AFF_LINKED(AFM_GetEyeShadowArea))
        return Note(s, kNotBuilt, kNoCall);
      MDWord packed[AFF_MAX_COLORS] = {0, 0, 0, 0};
      MLong glitter = 50;
      const MLong n = ColourCount(s.block.lEyeShadowColorNum);
      if (colours != nullptr) {
        for (MLong i = 0; i < n; ++i) packed[i] = Packed(colours[i]);
        glitter = Percent(colours[0].lExtra);
      }
      Fail(SP_NOTED(s, AFM_SetEyeShadowIntensity, e, intensity), &r);
      Fail(SP_NOTED(s, AFM_SetEyeGlitterIntensity, e, glitter), &r);
      HandModel(s, AFF_TPL_EYESHADOW, AFF_MODEL_EYESHADOW, "AFM_SetEyeShadowModel", AFM_SetEyeShadowModel, &r);
      Fail(SP_NOTED(s, AFM_SetEyeShadowMultiColor, e, packed, n), &r);
      if (SP_NOTED(s, AFM_EyeShadow, e, &img) != 0) return -1;
      Fail(SP_NOTED(s, AFM_GetEyeShadowArea, e, &a, &b), &r);
      return r;
    }
    case AFF_FX_EYE_LINE: {
      if (!AFF_LINKED(AFM_SetEyeLineColor) || !AFF_LINKED(AFM_SetEyeLineIntensity) ||
          !AFF_LINKED(AFM_EnableLowerEyeLine) || !AFF_LINKED(AFM_SetLowerEyeLineModel) ||
          !AFF_LINKED(AFM_SetUpperEyeLineModel) || !AFF_LINKED(AFM_EyeLine) || !AFF_LINKED(AFM_GetEyeLineArea))
        return Note(s, kNotBuilt, kNoCall);
      if (colours != nullptr) AFM_SetEyeLineColor(e, Packed(colours[0]));
      Fail(SP_NOTED(s, AFM_SetEyeLineIntensity, e, intensity), &r);
      Fail(SP_NOTED(s, AFM_EnableLowerEyeLine, e, 1), &r);
      HandModel(s, AFF_TPL_EYELINE_LOWER, AFF_MODEL_EYELINE_LOWER, "AFM_SetLowerEyeLineModel",
                AFM_SetLowerEyeLineModel, &r);
      HandModel(s, AFF_TPL_EYELINE_UPPER, AFF_MODEL_EYELINE_UPPER, "AFM_SetUpperEyeLineModel",
                AFM_SetUpperEyeLineModel, &r);
      if (SP_NOTED(s, AFM_EyeLine, e, &img) != 0) return -1;
      Fail(SP_NOTED(s, AFM_GetEyeLineArea, e, &a, &b), &r);
      return r;
    }
    case AFF_FX_EYE_LASH: {
      if (!AFF_LINKED(AFM_SetEyeLashColor) || !AFF_LINKED(AFM_SetLashIntensity) ||
          !AFF_LINKED(AFM_EnableLowerEyeLash) || !AFF_LINKED(AFM_SetLowerEyeLashModel) ||
          !AFF_LINKED(AFM_SetUpperEyeLashModel) || !AFF_LINKED(AFM_EyeLash) || !AFF_LINKED(AFM_GetEyeLashArea))
        return Note(s, kNotBuilt, kNoCall);
      if (colours != nullptr) Fail(SP_NOTED(s, AFM_SetEyeLashColor, e, Packed(colours[0])), &r);
      Fail(SP_NOTED(s, AFM_SetLashIntensity, e, intensity), &r);
      Fail(SP_NOTED(s, AFM_EnableLowerEyeLash, e, 1), &r);
      HandModel(s, AFF_TPL_EYELASH_LOWER, AFF_MODEL_EYELASH_LOWER, "AFM_SetLowerEyeLashModel",
                AFM_SetLowerEyeLashModel, &r);
      HandModel(s, AFF_TPL_EYELASH_UPPER, AFF_MODEL_EYELASH_UPPER, "AFM_SetUpperEyeLashModel",
                AFM_SetUpperEyeLashModel, &r);
      if (SP_NOTED(s, AFM_EyeLash, e, &img) != 0) return -1;
      Fail(SP_NOTED(s, AFM_GetEyeLashArea, e, &a, &b), &r);
      return r;
    }
    case AFF_FX_BLUSH: {
      if (!AFF_LINKED(AFM_SetBlushIntensity) || !AFF_LINKED(AFM_SetBlushModel) ||
          !AFF_LINKED(AFM_SetBlushMultiColor) || !AFF_LINKED(AFM_Blush) || !AFF_LINKED(AFM_GetBlushArea))
        return Note(s, kNotBuilt, kNoCall);
      MDWord packed[AFF_MAX_COLORS] = {0, 0, 0, 0};
      const MLong n = ColourCount(s.block.lBlushColorNum);
      if (colours != nullptr) {
        for (MLong i = 0; i < n; ++i) packed[i] = Packed(colours[i]);
      }
      Fail(SP_NOTED(s, AFM_SetBlushIntensity, e, intensity), &r);
      HandModel(s, AFF_TPL_BLUSH, AFF_MODEL_BLUSH, "AFM_SetBlushModel", AFM_SetBlushModel, &r);
      Fail(SP_NOTED(s, AFM_SetBlushMultiColor, e, packed, n), &r);
      if (SP_NOTED(s, AFM_Blush, e, &img) != 0) return -1;
      Fail(SP_NOTED(s, AFM_GetBlushArea, e, &a, &b), &r);
      return r;
    }
    case AFF_FX_LIPSTICK: {
      if (!AFF_LINKED(AFM_SetLipStickColor) || !AFF_LINKED(AFM_SetLipStickIntensity) ||
          !AFF_LINKED(AFM_SetLipGlossIntensity) || !AFF_LINKED(AFM_EnableAdaptiveLipMask) ||
          !AFF_LINKED(AFM_LipStick))
        return Note(s, kNotBuilt, kNoCall);
      MLong gloss = 50;
      if (colours != nullptr) {
        gloss = Percent(colours[0].lExtra);
        Fail(SP_NOTED(s, AFM_SetLipStickColor, e, Packed(colours[0])), &r);
      }
      Fail(SP_NOTED(s, AFM_SetLipStickIntensity, e, intensity), &r);
      Fail(SP_NOTED(s, AFM_SetLipGlossIntensity, e, gloss), &r);
      Fail(SP_NOTED(s, AFM_EnableAdaptiveLipMask, e, 1), &r);
      return SP_NOTED(s, AFM_LipStick, e, &img) != 0 ? -1 : r;
    }
    default:  // the eyebrow slot and unused ids: the common set-up only
      return r;
  }
}

bool RetouchLinked(MLong id) {
  if (!AFF_LINKED(ZGT_Init) || !AFF_LINKED(ZGT_ResetFacesInImage) || !AFF_LINKED(ZGT_SkinMaskDetect)) return false;
  switch (id) {
    case AFF_FX_TEETH_WHITEN: return AFF_LINKED(ZGT_SetTeethWhiteningLevel) && AFF_LINKED(ZGT_Teeth_Whitening);
    case AFF_FX_EYE_BRIGHTEN: return AFF_LINKED(ZGT_SetEyeBrightLevel) && AFF_LINKED(ZGT_Eye_Brightening);
    case AFF_FX_DEPOUCH: return AFF_LINKED(ZGT_DePouch);
    case AFF_FX_DEBLEMISH: return AFF_LINKED(ZGT_Deblemish);
    case AFF_FX_SKIN_SOFTEN: return AFF_LINKED(ZGT_SetSoftenLevel) && AFF_LINKED(ZGT_SkinSoften);
    case AFF_FX_SKIN_WHITEN: return AFF_LINKED(ZGT_SetSkinComplexionLevel) && AFF_LINKED(ZGT_SkinComplexion);
    default: return true;
  }
}

MLong RetouchStep(const StepRun &s, MLong id, MLong intensity, MLong r) {
  FaceContext *ctx = s.ctx;
  if (!RetouchLinked(id)) return Note(s, kNotBuilt, kNoCall);
  AffGtImage img;
  std::memset(&img, 0, sizeof img);
  img.lWidth = s.w;
  img.lHeight = s.h;
  img.dwFormat = kRetouchFormatYuyv;
  img.lPitch0 = 2 * s.w;
  img.pBuffer = s.yuyv;
  if (ctx->hRetouchMem == nullptr) {
    MHandle pool = MMemMgrCreate(ctx->pWorkBuf + AFF_RETOUCH_POOL_OFFSET, AFF_RETOUCH_POOL_SIZE);
    if (pool == nullptr) return Note(s, "the retouch engine's memory pool", kNoCall);
    MHandle engine = nullptr;
    if (SP_NOTED(s, ZGT_Init, pool, &engine) != 0 || engine == nullptr) {
      MMemMgrDestroy(pool);
      return Note(s, "ZGT_Init", kNoCall);
    }
    ctx->hRetouchMem = pool;
    ctx->hRetouchEngine = engine;
    ctx->bRetouchFacesSet = 0;
  }
  MHandle e = ctx->hRetouchEngine;
  if (ctx->bRetouchFacesSet == 0) {
    // The engine keeps pointers to these records' arrays only while it works on this face; the
    // records themselves are copied.
    MRECT rect = s.g.rect;
    MLong degrees = aff_orientation_degrees(s.g.orient);
    AffGtPointList points = {s.g.outline->pts, SP_OUTLINE_POINTS};
    AffGtFaceList list = {&rect, &degrees, &points, 1};
    Fail(SP_NOTED(s, ZGT_ResetFacesInImage, e, &img, &list), &r);
    auto *makeup = static_cast<AfmEngine *>(ctx->hMakeupEngine);
    if (SP_NOTED(s, ZGT_SkinMaskDetect, e, makeup, &img, nullptr, nullptr) != 0) return -1;
    ctx->bRetouchFacesSet = 1;
  }
  switch (id) {
    case AFF_FX_TEETH_WHITEN: {
      Fail(SP_NOTED(s, ZGT_SetTeethWhiteningLevel, e, static_cast<MLong>(intensity * 60.0 / 100.0)), &r);
      // The tooth mask's search answers -1 (its only -1) when the mouth it finds is one row high
      // at its working scale: a closed mouth, thin, shows no teeth, and nothing of the face was
      // changed. The step answers -1 as for any failing effect; the chain reports it skipped with
      // that reason, not as a failure of the face.
      const MLong t = ZGT_Teeth_Whitening(e, &img, &img, 0);
      if (t == kToothMaskOneRow) {
        if (s.note != nullptr)
          s.note->skipped = "the mouth it finds is one row high at its working scale (a closed mouth: no teeth to "
                            "whiten)";
        return -1;
      }
      Fail(Note(s, "ZGT_Teeth_Whitening", t), &r);
      return r;
    }
    case AFF_FX_EYE_BRIGHTEN:
      Fail(SP_NOTED(s, ZGT_SetEyeBrightLevel, e, intensity), &r);
      Fail(SP_NOTED(s, ZGT_Eye_Brightening, e, &img, &img, 0), &r);
      return r;
    case AFF_FX_DEPOUCH: Fail(SP_NOTED(s, ZGT_DePouch, e, &img, &img, 0, 0), &r); return r;
    case AFF_FX_DEBLEMISH: Fail(SP_NOTED(s, ZGT_Deblemish, e, &img, &img, 0, 0), &r); return r;
    case AFF_FX_SKIN_SOFTEN:
      ZGT_SetSoftenLevel(e, intensity);  // answers the previous level
      Fail(SP_NOTED(s, ZGT_SkinSoften, e, &img, &img, 0), &r);
      return r;
    case AFF_FX_SKIN_WHITEN:
      Fail(SP_NOTED(s, ZGT_SetSkinComplexionLevel, e, intensity, 0), &r);
      if (SP_NOTED(s, ZGT_SkinComplexion, e, &img, &img, 0) != 0) return -1;
      return r;
    default: return r;
  }
}

MDWord WarpMode(MLong id) {
  switch (id) {
    case AFF_FX_TZONE: return 5;
    case AFF_FX_EYE_ENLARGE: return 2;
    case AFF_FX_SMILE: return 3;
    case AFF_FX_CHEEK_UP: return 4;
    case AFF_FX_SLENDER_FACE: return 1;
    default: return 0;
  }
}

// The warp engine's orientation code for a face, handed to every warp step (the written design
// hands every face as upright). Handed as upright, a sideways or upside-down face is warped along
// the wrong axes: the T-zone gets a nose box turned inside out and refuses the step, the slender
// face squeezes the face lengthwise, the smile lifts sideways.
MDWord WarpOrient(MLong faceOrient) {
  switch (aff_orientation_degrees(faceOrient)) {
    case 90: return 2;
    case 270: return 3;
    case 180: return 4;
    default: return 1;
  }
}

// The warp engine's answer to an argument it cannot use.
constexpr MLong kWarpInvalidArgument = 2;

MLong WarpStep(const StepRun &s, MLong id, MLong intensity, MLong r) {
  FaceContext *ctx = s.ctx;
  if (!AFF_LINKED(IYG_Init) || !AFF_LINKED(IYG_SetIntensity) || !AFF_LINKED(IYG_Transform) ||
      !AFF_LINKED(IYG_UnInit))
    return Note(s, kNotBuilt, kNoCall);
  MHandle pool = MMemMgrCreate(ctx->pWorkBuf + AFF_WARP_POOL_OFFSET, AFF_WARP_POOL_SIZE);
  if (pool == nullptr) return Note(s, "the warp engine's memory pool", kNoCall);
  ctx->hWarpMem = pool;
  ASVLOFFSCREEN img;
  std::memset(&img, 0, sizeof img);
  img.u32PixelArrayFormat = ASVL_PAF_YUYV;
  img.i32Width = s.w;
  img.i32Height = s.h;
  img.ppu8Plane[0] = s.yuyv;
  img.pi32Pitch[0] = 2 * s.w;
  MRECT rect = s.g.rect;
  MDWord orient = WarpOrient(s.g.orient);
  AffWarpFaces faces = {&rect, &orient, 1, s.g.outline->pts, SP_OUTLINE_POINTS};
  IygHandleRec *warp = nullptr;
  MLong result = -1;
  if (SP_NOTED(s, IYG_Init, pool, WarpMode(id), &warp) == 0 && warp != nullptr) {
    Fail(SP_NOTED(s, IYG_SetIntensity, warp, intensity), &r);
    // A warp whose whole region lies beyond the photo's edge (the mouth of a face cut below the
    // nose, for the smile), or whose face is too small for its control points to stand apart (a
    // face of about 20 pixels in a group), has nothing to reshape: the step answers -1 as for any
    // refused warp, and the chain reports it skipped with that reason, not failed.
    MLong why = 0;
    const MLong t = AFF_LINKED(iygTransformWhy) ? iygTransformWhy(warp, &img, &faces, nullptr, &why)
                                                : IYG_Transform(warp, &img, &faces, nullptr);
    if (t == kWarpInvalidArgument && (why == 1 || why == 2)) {
      if (s.note != nullptr)
        s.note->skipped = why == 1 ? "no part of the face it reshapes lies in the photo"
                                   : "the face is too small to reshape (its eyes, brows and mouth lie within two "
                                     "pixels of one another)";
      result = -1;
    } else {
      result = Note(s, "IYG_Transform", t) != 0 ? -1 : r;
    }
    IYG_UnInit(warp);
  } else {
    Note(s, "IYG_Init", kNoCall);
  }
  MMemMgrDestroy(pool);
  ctx->hWarpMem = nullptr;
  return result;
}

bool IsRetouch(MLong id) { return id != AFF_FX_TZONE && (id & 0xF0) == 0; }
bool IsMakeup(MLong id) { return id >= 16 && id <= 31; }
bool IsWarp(MLong id) { return id == AFF_FX_TZONE || (id >= 32 && id <= 47); }

MLong RunStep(const StepRun &s, MLong id, MLong intensity, const _CmdColorParam *colours) {
  if (intensity == 0 && id != AFF_FX_DEPOUCH && id != AFF_FX_DEBLEMISH) return 0;
  intensity = Percent(intensity);
  MLong r = 0;
  // The makeup engine keeps the face and the image current for every step when it is part of
  // the build; without it only its own steps fail.
  if (MakeupCoreLinked()) {
    if (!MakeupSetUp(s, &r)) return -1;
  } else if (IsMakeup(id)) {
    return Note(s, kNotBuilt, kNoCall);
  }
  if (IsRetouch(id)) return RetouchStep(s, id, intensity, r);
  if (IsMakeup(id)) return MakeupStep(s, id, intensity, colours, r);
  if (IsWarp(id)) return WarpStep(s, id, intensity, r);
  return r;
}

// ---- The chain ----

struct ChainStep {
  MLong id;
  size_t enable;
  size_t intensity;
};

#define P(field) offsetof(AffParamBlock, field)
const ChainStep kChain[] = {
    {AFF_FX_TEETH_WHITEN, P(lTeethWhitenEnable), P(lTeethWhitenIntensity)},
    {AFF_FX_EYE_BRIGHTEN, P(lEyeBrightenEnable), P(lEyeBrightenIntensity)},
    {AFF_FX_DEPOUCH, P(lDepoushEnable), P(lDepoushIntensity)},
    {AFF_FX_DEBLEMISH, P(lDeBlemishEnable), P(lDeBlemishIntensity)},
    {AFF_FX_SKIN_SOFTEN, P(lSkinSoftenEnable), P(lSkinSoftenIntensity)},
    {AFF_FX_SKIN_WHITEN, P(lSkinWhitenEnable), P(lSkinWhitenIntensity)},
    {AFF_FX_IRIS, P(lIrisEnable), P(lIrisIntensity)},
    {AFF_FX_CONTACT_LENS, P(lContactLensEnable), P(lContactLensIntensity)},
    {AFF_FX_EYE_SHADOW, P(lEyeShadowEnable), P(lEyeShadowIntensity)},
    {AFF_FX_EYE_LINE, P(lEyeLinerEnable), P(lEyeLinerIntensity)},
    {AFF_FX_EYE_LASH, P(lEyeLashEnable), P(lEyeLashIntensity)},
    {AFF_FX_EYEBROW, P(lEyeBrowEnable), P(lEyeBrowIntensity)},
    {AFF_FX_BLUSH, P(lBlushEnable), P(lBlushIntensity)},
    {AFF_FX_LIPSTICK, P(lLipstickEnable), P(lLipstickIntensity)},
    {AFF_FX_TZONE, P(lTZoneEnable), P(lTZoneIntensity)},
    {AFF_FX_EYE_ENLARGE, P(lEyeEnlargerEnable), P(lEyeEnlargerIntensity)},
    {AFF_FX_SMILE, P(lSmileEnable), P(lSmileIntensity)},
    {AFF_FX_CHEEK_UP, P(lCheekUpEnable), P(lCheekUpIntensity)},
    {AFF_FX_SLENDER_FACE, P(lSlenderFaceEnable), P(lSlenderFaceIntensity)},
};
#undef P

MLong Field(const AffParamBlock &b, size_t offset) {
  MLong v;
  std::memcpy(&v, reinterpret_cast<const MByte *>(&b) + offset, sizeof v);
  return v;
}

// The colour arguments of a makeup step, four entries (unused ones zero); false for none.
bool StepColours(const AffParamBlock &b, MLong id, _CmdColorParam out[AFF_MAX_COLORS]) {
  std::memset(out, 0, sizeof(_CmdColorParam) * AFF_MAX_COLORS);
  switch (id) {
    case AFF_FX_IRIS: out[0] = Colour(b.dwIrisColor, 0); return true;
    case AFF_FX_EYE_SHADOW: {
      const MLong n = ColourCount(b.lEyeShadowColorNum);
      for (MLong i = 0; i < n; ++i) out[i] = Colour(b.dwEyeShadowColor[i], 0);
      out[0].lExtra = b.lEyeShadowFlashEnable != 0 ? b.lEyeShadowFlashIntensity : 0;
      return true;
    }
    case AFF_FX_EYE_LINE: out[0] = Colour(b.dwEyeLinerColor, b.lEyeLinerDown); return true;
    case AFF_FX_EYE_LASH: out[0] = Colour(b.dwEyeLashColor, b.lEyeLashDown); return true;
    case AFF_FX_EYEBROW:
      out[0] = Colour(b.dwEyeBrowColor, b.lEyeBrowThicknessEnable != 0 ? b.lEyeBrowThicknessIntensity : 0);
      return true;
    case AFF_FX_BLUSH: {
      const MLong n = ColourCount(b.lBlushColorNum);
      for (MLong i = 0; i < n; ++i) out[i] = Colour(b.dwBlushColor[i], 0);
      return true;
    }
    case AFF_FX_LIPSTICK:
      out[0] = Colour(b.dwLipstickColor, b.lLipGlossEnable != 0 ? b.lLipGlossIntensity : 0);
      return true;
    default: return false;
  }
}

MLong YuyvBytes(const FaceContext *ctx) { return ctx->lEvenWidth * ctx->lHeight * 2; }

void DropRetouchEngine(FaceContext *ctx) {
  if (ctx->hRetouchMem != nullptr) MMemMgrDestroy(ctx->hRetouchMem);
  ctx->hRetouchMem = nullptr;
  ctx->hRetouchEngine = nullptr;
  ctx->bRetouchFacesSet = 0;
}

bool HostFormat(MDWord f) { return f == ASVL_PAF_RGBA8888 || f == ASVL_PAF_ARGB8888 || f == ASVL_PAF_BGRA8888; }

// Block used by process: a caller's block, made safe and its names compared with the current
// ones (case matters) to find the templates to load.
MDWord TakeBlock(FaceContext *ctx, const AffParamBlock *given) {
  AffParamBlock b;
  std::memcpy(&b, given, sizeof b);
  aff_sanitize_param_block(&b);
  const AffParamBlock &cur = ctx->params;
  const struct {
    const char *now, *next;
    MDWord bit;
  } cmp[] = {{cur.szEyeShadowTemplate, b.szEyeShadowTemplate, AFF_TPL_EYESHADOW},
             {cur.szIrisTemplate, b.szIrisTemplate, AFF_TPL_IRIS},
             {cur.szEyeLashLowerTemplate, b.szEyeLashLowerTemplate, AFF_TPL_EYELASH_LOWER},
             {cur.szEyeLashUpperTemplate, b.szEyeLashUpperTemplate, AFF_TPL_EYELASH_UPPER},
             {cur.szEyeLinerLowerTemplate, b.szEyeLinerLowerTemplate, AFF_TPL_EYELINE_LOWER},
             {cur.szEyeLinerUpperTemplate, b.szEyeLinerUpperTemplate, AFF_TPL_EYELINE_UPPER},
             {cur.szBlushTemplate, b.szBlushTemplate, AFF_TPL_BLUSH},
             {cur.szLipstickTemplate, b.szLipstickTemplate, AFF_TPL_LIPSTICK},
             {cur.szContactLensTemplate, b.szContactLensTemplate, AFF_TPL_CONTACTLENS}};
  MDWord bits = 0;
  for (const auto &c : cmp) {
    if (std::memcmp(c.now, c.next, AFF_NAME_LEN) != 0) bits |= c.bit;
  }
  std::memcpy(&ctx->params, &b, sizeof b);
  aff_load_templates(ctx, bits);
  return bits;
}

// The effect steps that failed in the last chain the pipeline ran: the first ones kept, all counted.
struct FailureReport {
  MLong count;
  AffStepFailure items[AFF_MAX_STEP_FAILURES];
};
FailureReport g_failures;
// The steps skipped for a reason in the same chains (szCall the reason, lResult 0).
FailureReport g_skips;

void Report(MLong face, MLong id, const StepNote &note) {
  if (g_failures.count < AFF_MAX_STEP_FAILURES)
    g_failures.items[g_failures.count] = {face, id, note.call, note.call != nullptr ? note.result : kNoCall};
  ++g_failures.count;
}

void ReportSkip(MLong face, MLong id, const MChar *why) {
  if (g_skips.count < AFF_MAX_STEP_FAILURES) g_skips.items[g_skips.count] = {face, id, why, 0};
  ++g_skips.count;
}

// ---- Eyes the photo's edge hides ----

// The steps drawn on the eyes or reshaping them.
bool IsEyeStep(MLong id) {
  switch (id) {
    case AFF_FX_EYE_BRIGHTEN:
    case AFF_FX_IRIS:
    case AFF_FX_CONTACT_LENS:
    case AFF_FX_EYE_SHADOW:
    case AFF_FX_EYE_LINE:
    case AFF_FX_EYE_LASH:
    case AFF_FX_EYE_ENLARGE: return true;
    default: return false;
  }
}

// The centre of an eye of the outline, as the retouch engine takes it: the mean of its corners and
// the middles of its lids, rounded.
MPOINT EyeCentre(const FaceOutline &o, int first) {
  MInt64 x = 2, y = 2;
  for (int k = 0; k < 12; k += 3) x += o.pts[first + k].x, y += o.pts[first + k].y;
  return MPOINT{static_cast<MLong>(x / 4), static_cast<MLong>(y / 4)};
}

// Why an eye step of a face is skipped, or null when the face's eyes can be worked on. An upright
// face cut by the photo's top edge through the forehead is framed by the detector lower than the
// whole face, and the feature search may find its eyes in the box's upper part on the nose or the
// cheeks; liner, lashes, iris colour and a bubble placed there would damage the face. Such a
// face's box reaches the edge (held to it: the detector's box may start above the photo, a host's
// or the save's is clipped to it). The second look at the eyes of a face near the edge tells:
// where its pair and the outline's eyes agree, the eyes are placed; otherwise they are not, and the
// reason says when it found no pair at all (the outline's eyes then lie on the cheeks). A box
// inside the photo keeps its eye steps whatever the look found: whole faces near the edge often
// show it no pair. Eyes beyond the photo's edge are left to the engines, which refuse or skip them.
const MChar *EyesHidden(const FaceGeometry &g) {
  if (aff_orientation_degrees(g.orient) != 0 || g.rect.top > 0 || g.eyeLook == AFF_EYES_CONFIRMED) return nullptr;
  if (g.eyeLook == AFF_EYES_NOT_FOUND)
    return "the face's box reaches the photo's top edge and no eyes were found near it, so the contour's eyes may lie "
           "on the cheeks";
  return "the face's box reaches the photo's top edge, so its eyes could not be placed";
}

// Why a failed iris colour or lenses step is a skip, or null when it is a failure: the iris
// search refused the pair for its eye patches (-1408) because both of them leave the photo. A
// face cut by the photo's edge close beside its eyes (one eye beyond a side and the other's patch
// reaching past the top, or both patches past the top) then shows no eye whole enough to search,
// and nothing was drawn; an empty patch, from a contour that collapsed, stays a failure.
const MChar *EyePatchesCut(const FaceContext *ctx, MLong id, const StepNote &note) {
  constexpr MLong kEyePatch = -1408;
  if ((id != AFF_FX_IRIS && id != AFF_FX_CONTACT_LENS) || note.result != kEyePatch || !AFF_LINKED(afmIrisPatchesCut))
    return nullptr;
  if (afmIrisPatchesCut(static_cast<const AfmEngine *>(ctx->hMakeupEngine)) != 1) return nullptr;
  return "neither eye lies whole in the photo: both eyes' patches reach past its edge";
}

// ---- A near eye beyond a side edge ----

// The outline's eye (first point 39 or 51) that the second look put beyond the photo's left or
// right edge, or 0. Its points then lie on what the photo holds beside the edge (the nose bridge,
// the glasses), and the engines, which draw both eyes or neither, would make the eye there.
int EyeBeyondTheSide(const FaceGeometry &g) {
  if (g.eyeLook == AFF_EYES_LEFT_BEYOND) return 39;
  if (g.eyeLook == AFF_EYES_RIGHT_BEYOND) return 51;
  return 0;
}

// The pixels an eye step may change about the eye beyond the edge and not about the other eye: the
// columns from that edge to the middle between the outline's two eye centres (a pixel pair's
// boundary, as the pairs share their colour), the rows of the face's box and half its height above
// it (the shadow and the eye bubbles reach the brows), kept from the pool before the step and
// written back after it.
struct CutSide {
  MLong x0, x1, y0, y1;
  MByte *kept;
};

bool KeepCutSide(FaceContext *ctx, const FaceGeometry &g, int first, const MByte *yuyv, MLong w, MLong h,
                 CutSide *c) {
  const MPOINT a = EyeCentre(*g.outline, 39), b = EyeCentre(*g.outline, 51);
  const MLong middle = ((a.x + b.x) / 2) & ~1;
  const MLong boxH = g.rect.bottom - g.rect.top;
  c->x0 = first == 39 ? 0 : middle;
  c->x1 = first == 39 ? middle : w;
  c->y0 = g.rect.top - boxH / 2;
  c->y1 = g.rect.bottom + 1;
  if (c->x0 < 0) c->x0 = 0;
  if (c->x1 > w) c->x1 = w;
  if (c->y0 < 0) c->y0 = 0;
  if (c->y1 > h) c->y1 = h;
  c->kept = nullptr;
  if (c->x1 <= c->x0 || c->y1 <= c->y0) return true;  // nothing of that side in the photo
  const MLong rowBytes = 2 * (c->x1 - c->x0);
  c->kept = static_cast<MByte *>(MMemAlloc(ctx->hMem, rowBytes * (c->y1 - c->y0)));
  if (c->kept == nullptr) return false;
  for (MLong y = c->y0; y < c->y1; ++y)
    std::memcpy(c->kept + (y - c->y0) * rowBytes, yuyv + (static_cast<MInt64>(y) * w + c->x0) * 2, rowBytes);
  return true;
}

void RestoreCutSide(FaceContext *ctx, CutSide *c, MByte *yuyv, MLong w) {
  if (c->kept == nullptr) return;
  const MLong rowBytes = 2 * (c->x1 - c->x0);
  for (MLong y = c->y0; y < c->y1; ++y)
    std::memcpy(yuyv + (static_cast<MInt64>(y) * w + c->x0) * 2, c->kept + (y - c->y0) * rowBytes, rowBytes);
  MMemFree(ctx->hMem, c->kept);
  c->kept = nullptr;
}

// The outline with the eye beyond the edge (first point 39 or 51) moved out just past that edge of
// a w-pixel-wide photo, its shape kept: handed to the makeup engine for its eye steps, whose iris
// search then leaves that eye alone as one beyond the edge (a search on the bridge beside it finds
// no iris and refuses both eyes) and whose strokes land outside the photo. Moved no farther, the
// eyes lie about as far apart as a whole face's, which sizes the iris search's patches.
void EyeMovedOut(const FaceOutline &o, int first, MLong w, FaceOutline *out) {
  *out = o;
  MLong lo = o.pts[first].x, hi = lo;
  for (int k = 1; k < 12; ++k) {
    const MLong x = o.pts[first + k].x;
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
  }
  const MLong dx = first == 39 ? -1 - hi : w - lo;
  for (int k = 0; k < 12; ++k) out->pts[first + k].x += dx;
}

const MChar *CutSideSkip(int first) {
  return first == 39 ? "on the left eye, which lies beyond the photo's left edge (made on the right eye)"
                     : "on the right eye, which lies beyond the photo's right edge (made on the left eye)";
}

// Runs every enabled step of face `face`, in the fixed order; a step that fails is reported with
// the call that failed and the chain goes on. Returns how many steps failed.
MLong RunChain(FaceContext *ctx, MLong face, const FaceGeometry &g, const AffParamBlock &block, MByte *yuyv, MLong w,
               MLong h, MDWord bits) {
  MLong failed = 0;
  for (const ChainStep &step : kChain) {
    if (Field(block, step.enable) == 0) continue;
    // An eye step on eyes the photo's edge hides is skipped with the reason (a disabled step, or
    // one at intensity 0, stays silent).
    if (IsEyeStep(step.id) && Field(block, step.intensity) != 0) {
      if (const MChar *why = EyesHidden(g)) {
        ReportSkip(face, step.id, why);
        continue;
      }
    }
    // An eye step on a face whose near eye lies beyond a side edge is made on the other eye: what
    // it draws on the cut side is taken back.
    const int cutEye = IsEyeStep(step.id) && Field(block, step.intensity) != 0 ? EyeBeyondTheSide(g) : 0;
    CutSide cut{};
    if (cutEye != 0 && !KeepCutSide(ctx, g, cutEye, yuyv, w, h, &cut)) {
      StepNote room;
      room.call = "the memory to keep the pixels beside the eye beyond the edge";
      room.result = kNoCall;
      Report(face, step.id, room);
      ++failed;
      continue;
    }
    _CmdColorParam colours[AFF_MAX_COLORS];
    const bool withColours = StepColours(block, step.id, colours);
    StepNote note;
    // The makeup engine is handed the outline with that eye moved out for the step, and the face's
    // own outline again at the next one.
    FaceOutline movedOut;
    FaceGeometry stepG = g;
    if (cutEye != 0 && IsMakeup(step.id)) {
      EyeMovedOut(*g.outline, cutEye, w, &movedOut);
      stepG.outline = &movedOut;
      ctx->bMakeupInputSet = 0;
    }
    const StepRun s{ctx, stepG, block, yuyv, w, h, bits, &note};
    const MLong r = RunStep(s, step.id, Field(block, step.intensity), withColours ? colours : nullptr);
    if (stepG.outline != g.outline) ctx->bMakeupInputSet = 0;
    if (cutEye != 0) RestoreCutSide(ctx, &cut, yuyv, w);
    if (note.skipped != nullptr && note.call == nullptr) {
      // The engine had nothing to do on this face (the step answered -1 for it): told as a skip.
      ReportSkip(face, step.id, note.skipped);
    } else if (r != 0) {
      if (const MChar *why = EyePatchesCut(ctx, step.id, note)) {
        ReportSkip(face, step.id, why);
      } else {
        Report(face, step.id, note);
        ++failed;
      }
    } else if (cutEye != 0) {
      ReportSkip(face, step.id, CutSideSkip(cutEye));
    }
  }
  return failed;
}

// The template names of a block with their reload bits.
struct TemplateName {
  size_t offset;
  MDWord bit;
};
const TemplateName kTemplateNames[] = {
    {offsetof(AffParamBlock, szBlushTemplate), AFF_TPL_BLUSH},
    {offsetof(AffParamBlock, szLipstickTemplate), AFF_TPL_LIPSTICK},
    {offsetof(AffParamBlock, szIrisTemplate), AFF_TPL_IRIS},
    {offsetof(AffParamBlock, szEyeLashUpperTemplate), AFF_TPL_EYELASH_UPPER},
    {offsetof(AffParamBlock, szEyeLashLowerTemplate), AFF_TPL_EYELASH_LOWER},
    {offsetof(AffParamBlock, szEyeLinerUpperTemplate), AFF_TPL_EYELINE_UPPER},
    {offsetof(AffParamBlock, szEyeLinerLowerTemplate), AFF_TPL_EYELINE_LOWER},
    {offsetof(AffParamBlock, szEyeShadowTemplate), AFF_TPL_EYESHADOW},
    {offsetof(AffParamBlock, szContactLensTemplate), AFF_TPL_CONTACTLENS},
};

const MChar *NameIn(const AffParamBlock &b, const TemplateName &t) {
  return reinterpret_cast<const MChar *>(&b) + t.offset;
}
MChar *NameIn(AffParamBlock &b, const TemplateName &t) { return reinterpret_cast<MChar *>(&b) + t.offset; }

// The bits of the template names of `from` that differ (ignoring case) from those of `to`.
MDWord DifferentNames(const AffParamBlock &from, const AffParamBlock &to) {
  MDWord bits = 0;
  for (const TemplateName &t : kTemplateNames) {
    if (MSCsNICmp(NameIn(from, t), NameIn(to, t), AFF_NAME_LEN) != 0) bits |= t.bit;
  }
  return bits;
}

// Copies the template names whose bits are set.
void TakeNames(AffParamBlock *to, const AffParamBlock &from, MDWord bits) {
  for (const TemplateName &t : kTemplateNames) {
    if ((bits & t.bit) != 0) std::memcpy(NameIn(*to, t), NameIn(from, t), AFF_NAME_LEN);
  }
}

// Runs a stored face's chain with that face's own templates: the templates loaded now belong to
// the current parameters, so those that differ are loaded for the face and restored after it.
void RunChainWithOwnTemplates(FaceContext *ctx, MLong face, const FaceGeometry &g, const AffParamBlock &block,
                              MByte *yuyv, MLong w, MLong h) {
  AffParamBlock &cur = ctx->params;
  const MDWord bits = DifferentNames(block, cur);
  AffParamBlock saved;
  if (bits != 0) {
    std::memcpy(&saved, &cur, sizeof saved);
    TakeNames(&cur, block, bits);
    aff_load_templates(ctx, bits);
  }
  RunChain(ctx, face, g, block, yuyv, w, h, AFF_TPL_ALL);
  if (bits != 0) {
    TakeNames(&cur, saved, bits);
    aff_load_templates(ctx, bits);
    ctx->dwPendingModels |= bits;
  }
}

FaceGeometry StoredGeometry(FaceContext *ctx, MLong faceIdx) {
  const bool big = ctx->lBigImageMode == 1;
  const FaceDetectResult &list = big ? ctx->bigFaces : ctx->faces;
  return {list.pRects[faceIdx], list.pOrients[faceIdx], big ? &ctx->bigOutlines[faceIdx] : &ctx->outlines[faceIdx],
          aff_eye_look(ctx, faceIdx, big ? 1 : 0)};
}

// Why a face without a contour of the photo loaded is not drawn (every step of it skipped).
constexpr MChar kNoContour[] =
    "the face has no contour of the photo loaded (neither GetOutLine fitted one nor SetOutLine handed one in since "
    "the photo was loaded), so its pixels were left as they were";

// Makes the working image the photograph with the effects of every processed face but faceIdx.
// A stored face without a contour of this photo (its parameters stored before a face list was
// handed in anew) is left out; the faces left out are returned as bits (face j: 1 << j).
MDWord StartFace(FaceContext *ctx, MLong faceIdx) {
  MDWord leftOut = 0;
  const MLong bytes = YuyvBytes(ctx);
  const bool accumulate = ctx->faces.lFaceNum >= 2 && bytes < kAccumulateLimit;
  if (ctx->lLastFace == -1) {
    // The first face of this photograph: the working image is the photograph as loaded.
    if (ctx->pSaveArea != nullptr) MMemFree(ctx->hMem, ctx->pSaveArea);
    ctx->pSaveArea = nullptr;
    if (accumulate) {
      ctx->pSaveArea = static_cast<MByte *>(MMemAlloc(ctx->hMem, bytes));
      if (ctx->pSaveArea != nullptr) std::memcpy(ctx->pSaveArea, ctx->pWorkImage, bytes);
    }
  } else if (faceIdx != ctx->lLastFace && accumulate && ctx->pSaveArea != nullptr) {
    std::memcpy(ctx->pWorkImage, ctx->pSaveArea, bytes);
    for (MLong j = 0; j < ctx->faces.lFaceNum; ++j) {
      if (j == faceIdx || ctx->bFaceParamsValid[j] == 0) continue;
      if (!aff_face_has_contour(ctx, j)) {
        leftOut |= MDWord(1) << j;
        continue;
      }
      ctx->bMakeupInputSet = 0;
      ctx->bRetouchFacesSet = 0;
      RunChainWithOwnTemplates(ctx, j, StoredGeometry(ctx, j), ctx->faceParams[j], ctx->pWorkImage,
                               ctx->lEvenWidth, ctx->lHeight);
    }
    DropRetouchEngine(ctx);
  }
  // The engines are handed the face and the pixels anew: the host's buffer may be another one
  // than in the last call.
  ctx->bMakeupInputSet = 0;
  ctx->bRetouchFacesSet = 0;
  return leftOut;
}

using FromYuyvFn = void (*)(const MByte *, MByte *, MLong, MLong, MLong, MLong);

FromYuyvFn FromYuyv(MDWord format) {
  switch (format) {
    case ASVL_PAF_RGBA8888: return YUYV_to_RGBA8888;
    case ASVL_PAF_ARGB8888: return YUYV_to_ARGB8888;
    default: return YUYV_to_BGRA8888;
  }
}

}  // namespace

extern "C" MLong aff_orientation_degrees(MLong code) {
  switch (code) {
    case 2: case 6: case 7: return 90;
    case 3: case 10: case 11: return 270;
    case 4: case 8: case 9: return 180;
    default: return 0;
  }
}

namespace {

// What an engine's result means, for the failure reports. The retouch and makeup engines answer
// negative codes, the warp engine small positive ones.
const MChar *ResultMeaning(MLong r) {
  switch (r) {
    case -2: return "a null argument";
    case -101: return "an image format it does not take";
    case -102: return "images of different sizes";
    case -201: return "out of memory";
    case -905: return "no faces stored";
    case -1202: return "a template with the wrong number of key points";
    case -1203: return "no face outline set";
    case -1301: return "a face without points";
    case -1302: return "a point count other than 4, 16 or 95";
    case -1401: return "an eye rectangle of the contour that is empty";
    case -1404: return "an eye without a dark iris, or one that shows only skin";
    case -1405: return "no credible iris in an eye";
    case -1406: return "an eye without contrast";
    case -1408: return "an eye rectangle that is empty or leaves the image";
    case -1501: return "an iris or lens template with the wrong number of planes";
    case -1502: return "an eye-line or lash template that is not one grey plane";
    case -1505: return "a template with the wrong number of key points";
    case -1506: return "no template was loaded for it";
    case -1507: return "a colour count that differs from the template's planes";
    case 2: return "an invalid argument";
    case 3: return "a pixel format or point count it does not take";
    case 4: return "out of memory";
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

void aff_clear_step_failures(void) {
  g_failures.count = 0;
  g_skips.count = 0;
}

MLong aff_step_failures(const AffStepFailure **list) {
  if (list != nullptr) *list = g_failures.items;
  return g_failures.count;
}

MLong aff_step_skips(const AffStepFailure **list) {
  if (list != nullptr) *list = g_skips.items;
  return g_skips.count;
}

const MChar *aff_effect_name(MLong id) {
  switch (id) {
    case AFF_FX_TEETH_WHITEN: return "teeth whitening";
    case AFF_FX_EYE_BRIGHTEN: return "eye brightening";
    case AFF_FX_DEPOUCH: return "pouch removal";
    case AFF_FX_DEBLEMISH: return "blemish removal";
    case AFF_FX_SKIN_SOFTEN: return "skin softening";
    case AFF_FX_SKIN_WHITEN: return "skin whitening";
    case AFF_FX_TZONE: return "nose highlight";
    case AFF_FX_IRIS: return "iris colour";
    case AFF_FX_CONTACT_LENS: return "contact lens";
    case AFF_FX_EYE_SHADOW: return "eye shadow";
    case AFF_FX_EYE_LINE: return "eye line";
    case AFF_FX_EYE_LASH: return "eye lash";
    case AFF_FX_EYEBROW: return "eyebrow";
    case AFF_FX_BLUSH: return "blush";
    case AFF_FX_LIPSTICK: return "lipstick";
    case AFF_FX_EYE_ENLARGE: return "eye enlargement";
    case AFF_FX_SMILE: return "smile";
    case AFF_FX_CHEEK_UP: return "cheek lift";
    case AFF_FX_SLENDER_FACE: return "slender face";
    default: return "an unknown effect";
  }
}

MLong aff_step_failure_text(const AffStepFailure *f, MChar *out, MLong size) {
  if (f == nullptr || out == nullptr || size < 1) return 0;
  const MChar *call = f->szCall != nullptr ? f->szCall : "a step that named no call";
  const MChar *meaning = ResultMeaning(f->lResult);
  int n;
  if (f->lResult == kNoCall)
    n = std::snprintf(out, static_cast<size_t>(size), "%s failed at %s", aff_effect_name(f->lEffect), call);
  else if (meaning != nullptr)
    n = std::snprintf(out, static_cast<size_t>(size), "%s failed: %s answered %ld (%s)", aff_effect_name(f->lEffect),
                      call, static_cast<long>(f->lResult), meaning);
  else
    n = std::snprintf(out, static_cast<size_t>(size), "%s failed: %s answered %ld", aff_effect_name(f->lEffect), call,
                      static_cast<long>(f->lResult));
  return n < 0 ? 0 : (n < size ? n : size - 1);
}

MLong aff_step_skip_text(const AffStepFailure *f, MChar *out, MLong size) {
  if (f == nullptr || out == nullptr || size < 1) return 0;
  const MChar *effect = f->lEffect == AFF_FX_WHOLE_FACE ? "every effect" : aff_effect_name(f->lEffect);
  const int n = std::snprintf(out, static_cast<size_t>(size), "%s skipped: %s", effect,
                              f->szCall != nullptr ? f->szCall : "nothing to do");
  return n < 0 ? 0 : (n < size ? n : size - 1);
}

MBool aff_face_drawable(const FaceContext *ctx, MLong faceIdx) {
  if (aff_face_has_contour(ctx, faceIdx)) return MTrue;
  ReportSkip(faceIdx, AFF_FX_WHOLE_FACE, kNoContour);
  return MFalse;
}

void aff_run_face_chain(FaceContext *ctx, MLong faceIdx, const MRECT *rect, MLong orient, FaceOutline *outline,
                        const AffParamBlock *block, MByte *yuyv, MLong width, MLong height) {
  const FaceGeometry g{*rect, orient, outline, aff_eye_look(ctx, faceIdx, 0)};
  RunChainWithOwnTemplates(ctx, faceIdx, g, *block, yuyv, width, height);
}

void aff_drop_retouch_engine(FaceContext *ctx) { DropRetouchEngine(ctx); }

void aff_drop_makeup_engine(FaceContext *ctx) {
  if (ctx == nullptr) return;
  if (ctx->hMakeupMem != nullptr) MMemMgrDestroy(ctx->hMakeupMem);
  ctx->hMakeupMem = nullptr;
  ctx->hMakeupEngine = nullptr;
  ctx->bMakeupInputSet = 0;
}

MLong aff_run_big_chain(FaceContext *ctx, MLong faceIdx, MByte *yuyv, MLong width, MLong height, MDWord bits) {
  if (ctx == nullptr || ctx->lBigImageMode != 1 || faceIdx < 0 || faceIdx >= ctx->bigFaces.lFaceNum) return -1;
  return RunChain(ctx, faceIdx, StoredGeometry(ctx, faceIdx), ctx->bigParams, yuyv, width, height, bits);
}

MLong process(FaceContext *ctx, MLong faceIdx, const void *params, MLong isText, ASVLOFFSCREEN *image) {
  aff_clear_refusal();
  if (ctx == nullptr || image == nullptr || image->ppu8Plane[0] == nullptr || ctx->pWorkImage == nullptr) return -1;
  const MLong count = ctx->faces.lFaceNum;
  if (count < 1 || count > AFF_MAX_FACES || faceIdx < 0 || faceIdx >= count) {
    aff_refuse("face %d is not among the %d face(s) of the photo loaded; nothing was changed", int(faceIdx),
               int(count));
    return -1;
  }
  if (!HostFormat(image->u32PixelArrayFormat)) return -1;
  if (image->i32Width != ctx->lWidth || image->i32Height != ctx->lHeight) {
    aff_refuse("the bitmap %d x %d is not the size of the photo loaded (%d x %d); nothing was changed",
               int(image->i32Width), int(image->i32Height), int(ctx->lWidth), int(ctx->lHeight));
    return -1;
  }
  if (image->pi32Pitch[0] != ctx->lPitch) {
    aff_refuse("the bitmap's rows lie %d bytes apart, the photo loaded's %d; nothing was changed",
               int(image->pi32Pitch[0]), int(ctx->lPitch));
    return -1;
  }
  // A face whose contour was neither fitted nor handed in since the photo was loaded would be drawn
  // by the points of the photo before (or by none): refused as a face that cannot be fitted. The
  // other faces' effects stay in the working image for their next call.
  if (!aff_face_has_contour(ctx, faceIdx)) {
    aff_refuse("face %d has no contour of the photo loaded: GetOutLine must fit one or SetOutLine hand one in first; "
               "nothing was drawn, the bitmap was left as it was",
               int(faceIdx));
    return -1;
  }
  MByte *host = image->ppu8Plane[0];
  const MDWord leftOut = StartFace(ctx, faceIdx);
  std::memcpy(host, ctx->pWorkImage, YuyvBytes(ctx));

  MDWord bits = 0;
  if (params != nullptr) {
    if (isText != 0)
      parse_model_param(ctx, static_cast<const MChar *>(params), &bits);
    else
      bits = TakeBlock(ctx, static_cast<const AffParamBlock *>(params));
  }
  std::memcpy(&ctx->faceParams[faceIdx], &ctx->params, sizeof(AffParamBlock));
  ctx->bFaceParamsValid[faceIdx] = 1;

  // Only this face's steps are reported (the faces replayed above were reported when processed),
  // and the faces the replay left out.
  aff_clear_step_failures();
  for (MLong j = 0; j < AFF_MAX_FACES; ++j)
    if ((leftOut >> j & 1) != 0) ReportSkip(j, AFF_FX_WHOLE_FACE, kNoContour);
  RunChain(ctx, faceIdx, StoredGeometry(ctx, faceIdx), ctx->params, host, ctx->lEvenWidth, ctx->lHeight, bits);
  ctx->lLastFace = faceIdx;

  FromYuyv(image->u32PixelArrayFormat)(host, host, ctx->lWidth, ctx->lHeight, 2 * ctx->lEvenWidth,
                                       ctx->lPitch);
  DropRetouchEngine(ctx);
  return 0;
}

MLong aff_process(FaceContext *ctx, MLong faceIdx, const MChar *paramText, ASVLOFFSCREEN *image) {
  return process(ctx, faceIdx, paramText, 1, image);
}

MLong aff_process_struct(FaceContext *ctx, MLong faceIdx, const AffParamBlock *block, ASVLOFFSCREEN *image) {
  return process(ctx, faceIdx, block, 0, image);
}

MLong process_step(FaceContext *ctx, MByte *yuyv, MLong width, MLong height, MLong faceIdx, MLong id,
                   MLong intensity, const _CmdColorParam *colours, MDWord templateBits) {
  if (ctx == nullptr || yuyv == nullptr || width < 2 || height < 1 || (width & 1) != 0) return -1;
  const FaceDetectResult &list = ctx->lBigImageMode == 1 ? ctx->bigFaces : ctx->faces;
  if (faceIdx < 0 || faceIdx >= AFF_MAX_FACES || faceIdx >= list.lFaceNum) return -1;
  // The preview's face is drawn only by a contour of the photo loaded (the full-size save hands
  // in its own).
  if (ctx->lBigImageMode != 1 && !aff_face_has_contour(ctx, faceIdx)) return -1;
  const AffParamBlock &block = ctx->lBigImageMode == 1 ? ctx->bigParams : ctx->params;
  const FaceGeometry g = StoredGeometry(ctx, faceIdx);
  const StepRun s{ctx, g, block, yuyv, width, height, templateBits, nullptr};
  return RunStep(s, id, intensity, colours);
}

}  // extern "C"
