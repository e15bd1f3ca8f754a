/* The effect pipeline, the face outline access and the clone of the effects onto another image. */
#ifndef SP_AFF_PIPELINE_H
#define SP_AFF_PIPELINE_H

#include "aff_context.h"

SP_EXTERN_C_BEGIN

/* Colour argument of one effect step: red, green, blue (0..255) and a fourth word whose meaning
 * depends on the effect (glitter, gloss, lower-lid flag, eyebrow thickness). */
typedef struct tag_CmdColorParam {
  MLong lRed;
  MLong lGreen;
  MLong lBlue;
  MLong lExtra;
} _CmdColorParam;

/* Effect ids of process_step. */
enum AffEffectId {
  AFF_FX_WHOLE_FACE = 0, /* no step: a face left out whole, in the reports of the steps skipped */
  AFF_FX_TEETH_WHITEN = 1,
  AFF_FX_EYE_BRIGHTEN = 2,
  AFF_FX_DEPOUCH = 3,
  AFF_FX_DEBLEMISH = 4,
  AFF_FX_SKIN_SOFTEN = 5,
  AFF_FX_SKIN_WHITEN = 6,
  AFF_FX_TZONE = 8,
  AFF_FX_IRIS = 17,
  AFF_FX_CONTACT_LENS = 18,
  AFF_FX_EYE_SHADOW = 19,
  AFF_FX_EYE_LINE = 20,
  AFF_FX_EYE_LASH = 21,
  AFF_FX_EYEBROW = 22,
  AFF_FX_BLUSH = 23,
  AFF_FX_LIPSTICK = 24,
  AFF_FX_EYE_ENLARGE = 33,
  AFF_FX_SMILE = 34,
  AFF_FX_CHEEK_UP = 35,
  AFF_FX_SLENDER_FACE = 36
};

/* Applies the parameters (text, or the current ones when null) to face faceIdx of the photograph
 * in the host image, which must have the shape of the loaded photograph. 0, or -1 when a check
 * fails (the image then untouched, the reason in aff_refusal), among them a face without a
 * contour of the photo loaded (aff_face_has_contour); the results of the single effects are not
 * reported. A stored face replayed into the working image without such a contour is left out and
 * reported as skipped whole (AFF_FX_WHOLE_FACE). */
SP_EXPORT MLong aff_process(FaceContext *ctx, MLong faceIdx, const MChar *paramText, ASVLOFFSCREEN *image);
SP_EXPORT MLong aff_process_struct(FaceContext *ctx, MLong faceIdx, const AffParamBlock *block,
                                   ASVLOFFSCREEN *image);
SP_EXPORT MLong process(FaceContext *ctx, MLong faceIdx, const void *params, MLong isText, ASVLOFFSCREEN *image);

/* Runs one effect on a YUYV image (even width, pitch twice the width) at the stored geometry of
 * face faceIdx. colours (null for none) holds the block's colour count (at most four) of entries for
 * eye shadow and blush, one entry for the other makeup steps. 0, or -1 when the effect, one of
 * its setters or its engine failed or its engine is not part of the build; also -1 where the
 * engine refused a face with nothing for it to do (a closed mouth one row high for the teeth, a
 * warp's region beyond the photo or too small to reshape), which the chain reports as a skip, and
 * -1, the image untouched, for a face of the preview's list without a contour of the photo loaded. */
SP_EXPORT MLong process_step(FaceContext *ctx, MByte *yuyv, MLong width, MLong height, MLong faceIdx, MLong id,
                             MLong intensity, const _CmdColorParam *colours, MDWord templateBits);

/* Fits the 95-point outline to face faceIdx (mode online: 0 placed from the feature points, 1
 * searched from the initial points; with none handed in yet, from the default outline of the
 * face's box) and writes it to points with the count 95; the face then has a contour of the photo
 * loaded. -1, with the stored outline and points unchanged, for a bad argument, a face index
 * outside the face list, a mode other than 0 and 1, an initial point beyond the reach of the photo
 * (the reason in aff_refusal), a missing outline engine, a failing stage or a fitted contour with
 * no point on the photo. */
SP_EXPORT MLong aff_get_outline(FaceContext *ctx, MLong faceIdx, const FaceOutline *init, MLong online,
                                MLong *pointCount, MLong *points);

/* Applies every processed face's stored parameters to another host image of any size, each face
 * at its own geometry scaled to that size. Works in place. A face without a contour of the photo
 * loaded is left as it is, reported as skipped whole (AFF_FX_WHOLE_FACE). */
SP_EXPORT MLong aff_clone_effect(FaceContext *ctx, ASVLOFFSCREEN *image);

/* Scales a face rectangle about its centre, keeping it inside a width x height image. */
SP_EXPORT void ScaleFaceRect(const MRECT *src, MRECT *dst, float sx, float sy, MLong width, MLong height);

/* Runs every enabled effect of a stored face's block, in the fixed order, on a YUYV image, with
 * that block's own templates (pipeline helper); failures are reported under faceIdx, whose eye
 * look in the preview's list places its eye steps (the outline given is that face's, scaled). */
void aff_run_face_chain(FaceContext *ctx, MLong faceIdx, const MRECT *rect, MLong orient, FaceOutline *outline,
                        const AffParamBlock *block, MByte *yuyv, MLong width, MLong height);

/* An effect step that failed on a face: the face, the effect id, the engine call (or what was
 * missing) that failed and its result (-1 when no call answered). */
typedef struct tag_AffStepFailure {
  MLong lFace;
  MLong lEffect;
  const MChar *szCall;
  MLong lResult;
} AffStepFailure;
#define AFF_MAX_STEP_FAILURES 32

/* The steps that failed since the report was last cleared: process clears it before the face's
 * own chain, aff_clone_effect and aff_save_big_image at their start. A failing step never stops
 * the chain; the report is how the host layer tells which effect failed on which face and why.
 * Returns how many failed; *list (when not null) holds the first AFF_MAX_STEP_FAILURES. */
MLong aff_step_failures(const AffStepFailure **list);
void aff_clear_step_failures(void);
/* The steps skipped since the report was last cleared (cleared with the failures): a step with
 * nothing to do on its face, such as a warp whose region lies wholly beyond the photo's edge. It
 * is no failure; szCall holds the reason in words, lResult is 0. Returns how many were skipped;
 * *list (when not null) holds the first AFF_MAX_STEP_FAILURES. */
MLong aff_step_skips(const AffStepFailure **list);
/* One skipped step in words, "smile skipped: no part of the face it reshapes lies in the photo"
 * ("every effect skipped: ..." for a face left out whole). */
MLong aff_step_skip_text(const AffStepFailure *skip, MChar *out, MLong size);
/* Whether face faceIdx of the preview's list may be drawn: it has a contour of the photo loaded.
 * Otherwise it is reported as skipped whole (AFF_FX_WHOLE_FACE) with the reason. */
MBool aff_face_drawable(const FaceContext *ctx, MLong faceIdx);
/* The effect's name in words ("iris colour"). */
const MChar *aff_effect_name(MLong id);
/* One failure in words, "iris colour failed: AFM_IrisDetect answered -1404 (...)", into out
 * (always terminated); returns the length written. */
MLong aff_step_failure_text(const AffStepFailure *failure, MChar *out, MLong size);
/* The clockwise turn in degrees (0, 90, 180, 270) that brings a face of a detection orientation
 * code upright, as the retouch engine takes it. */
MLong aff_orientation_degrees(MLong code);
/* The eye-centre engine run on the top square of an upright face's box (left, top, right,
 * bottom) moved up by a fifth, a tenth or three tenths of its width in turn, the rows above the
 * photo repeating its first: 1 and the two eye centres (image-left first, photo pixels) when its
 * cascade finds a level pair side by side in the photo, else 0 (also when the engine is not in the
 * build or memory is short). The YUYV image's luma is read; working memory comes from pool. */
MLong aff_top_edge_eyes(MHandle pool, const MByte *yuyv, MLong width, MLong height, MLong pitch, const MRECT *box,
                        MPOINT eyes[2]);
/* The same look at an upright face near a side edge: the box's top square moved toward that side
 * (toward -1: left, 1: right) by a fifth, a tenth or three tenths of its width in turn, the columns
 * beyond the photo repeating its first or last; 1 and the two eye centres when a level pair in
 * the photo is found. When none is, the same three looks on that square widened by a fifth of the
 * box's width (a tenth on every side) and sampled at 200 pixels a side or more (small faces, whose
 * tight boxes the first looks mostly find nothing in): 2 and the eye centres of a pair found so.
 * Else 0 (also for any other toward). */
MLong aff_side_edge_eyes(MHandle pool, const MByte *yuyv, MLong width, MLong height, MLong pitch, const MRECT *box,
                         MLong toward, MPOINT eyes[2]);
/* Whether the first fit of a face near a side edge lies one eye over by a pair the widened side
 * look found (above; toward -1: left, 1: right), for a box boxWidth pixels wide: 1 when the fit's
 * eye on that side lies within 30 % of the box's width of the pair's eye on the other side (the
 * pair's finds are coarse: on faces fitted one eye over, 10 to 30 %), else 0 (also for any other
 * toward or a box under a pixel). Only then is the widened look's pair used to search the outline
 * again: a face the first fit put right or elsewhere keeps its points. */
MLong aff_side_fit_one_eye_over(MLong boxWidth, const MPOINT look[2], const MPOINT first[2], MLong toward);
/* Whether the outline searched again from the side look's pair is kept in place of the first fit
 * of a face near a side edge (toward -1: left, 1: right), by the eye centres (image-left first) of
 * the look's pair, the first fit and that second fit, for a box boxWidth pixels wide: 1 when both
 * of the second fit's eyes lie within 15 % of the box's width of the pair's (about an eye's width;
 * the pair's eyes are coarse) and its eye on that side lies farther toward the edge than the first
 * fit's by more than 8 % of the box, else 0 (also for any other toward or a box under a pixel). */
MLong aff_side_refit_kept(MLong boxWidth, const MPOINT look[2], const MPOINT first[2], const MPOINT again[2],
                          MLong toward);
/* Where the near eye of a face near a side lies after the side look, by the eye centres of the
 * look's pair and of the outline kept, in a photo width pixels wide: beyond the photo's edge
 * (AFF_EYES_LEFT_BEYOND or AFF_EYES_RIGHT_BEYOND) when the outline's eyes lie within 15 % of the
 * box's width of the pair's, the pair's near eye lies within 6 % of the box's width of the edge and
 * the outline's eye on that side within 15 % of it. The look's square past the edge repeats the
 * edge's columns, and an eye the cascade finds in that smear, hard by the edge, is no eye the photo
 * holds: the face's near eye lies wholly (or all but its inner corner) beyond the edge, and the
 * outline's eye there sits on the nose bridge or the glasses beside it. Tight crops of whole faces
 * keep the outline's near eye over 15 % of the box inside, and no look on them finds it within 6 %
 * of the edge. Otherwise AFF_EYES_NOT_LOOKED: the eye steps keep their rules. */
MLong aff_side_near_eye_beyond(MLong boxWidth, const MPOINT look[2], const MPOINT eyes[2], MLong toward, MLong width);
/* What that second look made of a face's fitted outline (the outline access notes it for an
 * upright face near the top edge or a side edge fitted from its own start; anything else is not
 * looked at). */
enum AffEyeLook {
  AFF_EYES_NOT_LOOKED = 0,   /* no second look (turned, a host's own points), or nothing to note */
  AFF_EYES_CONFIRMED = 1,    /* near the top: a pair found, and the outline's eyes lie on it */
  AFF_EYES_NOT_FOUND = 2,    /* near the top: no pair found, the outline's eyes may lie below the eyes */
  AFF_EYES_ELSEWHERE = 3,    /* near the top: a pair found, and the outline's eyes lie away from it */
  AFF_EYES_LEFT_BEYOND = 4,  /* near the left side: its left eye lies beyond the edge, the outline's
                                left eye on what lies beside it */
  AFF_EYES_RIGHT_BEYOND = 5  /* the same at the right side */
};
/* Notes the look at face (0 to AFF_MAX_FACES - 1) of the context's preview list (big 0) or of
 * the full-size save's list (big 1). Kept beside the context, whose layout is fixed. */
void aff_set_eye_look(const FaceContext *ctx, MLong face, MLong big, MLong look);
/* The look noted for a face; AFF_EYES_NOT_LOOKED when none was. */
MLong aff_eye_look(const FaceContext *ctx, MLong face, MLong big);
/* Notes whether face (0 to AFF_MAX_FACES - 1) of the preview's list has a contour of the photo
 * loaded: the outline access notes one it fitted or the host handed in. Until then the face's
 * entry of outlines holds another photo's points (or none), which nothing draws with. */
void aff_set_face_contour(const FaceContext *ctx, MLong face, MBool has);
/* Whether the face has a contour of the photo loaded (MFalse for a slot outside 0..7). */
MBool aff_face_has_contour(const FaceContext *ctx, MLong face);
/* For the log, how a refusal leaves the face's contour: kept (the words given), or, for a face
 * without a contour of the photo loaded, that it still has none. */
const MChar *aff_contour_left(const FaceContext *ctx, MLong face, const MChar *kept);
/* Forgets everything noted of the context's faces, their looks and their contours (a photo loaded,
 * a face list changed, the context made or gone). */
void aff_forget_face_notes(const FaceContext *ctx);
/* Full-resolution mode: runs every enabled effect of the full-size parameters on face faceIdx of
 * the full-size face list; returns how many steps failed (each reported), or -1 for a face
 * outside the list. */
MLong aff_run_big_chain(FaceContext *ctx, MLong faceIdx, MByte *yuyv, MLong width, MLong height, MDWord bits);
/* Lets the retouch engine and its pool go. */
void aff_drop_retouch_engine(FaceContext *ctx);
/* Lets the makeup engine and its pool go: the next step builds it anew, with nothing kept from
 * the images it was handed before (its lip mask is shaped by the colours of the image it was
 * built on, and kept while the contour stays). */
void aff_drop_makeup_engine(FaceContext *ctx);

/* Loads the file templates of the current parameters whose bits are set (pipeline helper). */
MLong aff_load_templates(FaceContext *ctx, MDWord bits);

SP_EXTERN_C_END

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(_CmdColorParam) == 16, "colour argument");
#endif

#endif
