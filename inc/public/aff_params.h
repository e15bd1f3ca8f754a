/* The parameter block: which effects to apply, how strongly, in which colours and with which
 * templates. Exchanged with C callers (aff_get_model_struct, aff_load_model_struct), so its layout
 * is fixed: 2,824 bytes, little-endian 32-bit integers and 256-byte NUL-terminated names. */
#ifndef SP_AFF_PARAMS_H
#define SP_AFF_PARAMS_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

#define AFF_NAME_LEN 256
#define AFF_MAX_COLORS 4

typedef struct tag_AffParamBlock {
  /* Every integer and colour field is 4 bytes and every name 256, so each offset in this column is
     the previous offset plus the previous field's size, with no padding between fields. */
  MLong lParamType;                     /*    0 */
  MLong lSkinRegionEnable;              /*    4 */
  MLong lDeBlemishEnable;               /*    8 */
  MLong lDeBlemishIntensity;            /*   12 */
  MLong lDepoushEnable;                 /*   16 */
  MLong lDepoushIntensity;              /*   20 */
  MLong lSkinWhitenEnable;              /*   24 */
  MLong lSkinWhitenIntensity;           /*   28 */
  MLong lSkinSoftenEnable;              /*   32 */
  MLong lSkinSoftenIntensity;           /*   36 */
  MLong lBlushEnable;                   /*   40 */
  MLong lBlushIntensity;                /*   44 */
  MLong lBlushColorNum;                 /*   48 */
  /* Four colour words fill bytes 52 to 67, so the blush template name starts at 68 and runs to
     323. */
  MDWord dwBlushColor[AFF_MAX_COLORS];  /*   52 */
  /* As a NUL-terminated name in 256 bytes, a template name holds at most 255 characters. */
  MChar szBlushTemplate[AFF_NAME_LEN];  /*   68 */
  MLong lMouthRegionEnable;             /*  324 */
  MLong lSmileEnable;                   /*  328 */
  MLong lSmileIntensity;                /*  332 */
  MLong lTeethWhitenEnable;             /*  336 */
  MLong lTeethWhitenIntensity;          /*  340 */
  MLong lLipstickEnable;                /*  344 */
  MLong lLipstickIntensity;             /*  348 */
  MLong lLipGlossEnable;                /*  352 */
  MLong lLipGlossIntensity;             /*  356 */
  MDWord dwLipstickColor;               /*  360 */
  /* The lipstick colour at 360 takes four bytes, which puts this name at 364 and the eye region
     flag at 364 + 256 = 620. */
  MChar szLipstickTemplate[AFF_NAME_LEN]; /* 364 */
  MLong lEyeRegionEnable;               /*  620 */
  MLong lEyeBrowEnable;                 /*  624 */
  MLong lEyeBrowIntensity;              /*  628 */
  MDWord dwEyeBrowColor;                /*  632 */
  MChar szEyeBrowTemplate[AFF_NAME_LEN]; /*  636 */
  MLong lEyeBrowThicknessEnable;        /*  892 */
  MLong lEyeBrowThicknessIntensity;     /*  896 */
  MLong lEyeLinerEnable;                /*  900 */
  MLong lEyeLinerDown;                  /*  904 */
  MLong lEyeLinerIntensity;             /*  908 */
  MDWord dwEyeLinerColor;               /*  912 */
  /* The upper and lower eyeliner names sit back to back: 916 + 256 = 1172, and 1172 + 256 = 1428,
     where the eyelash fields begin. */
  MChar szEyeLinerUpperTemplate[AFF_NAME_LEN]; /*  916 */
  MChar szEyeLinerLowerTemplate[AFF_NAME_LEN]; /* 1172 */
  MLong lEyeLashEnable;                 /* 1428 */
  MLong lEyeLashDown;                   /* 1432 */
  MLong lEyeLashIntensity;              /* 1436 */
  MDWord dwEyeLashColor;                /* 1440 */
  MChar szEyeLashUpperTemplate[AFF_NAME_LEN]; /* 1444 */
  MChar szEyeLashLowerTemplate[AFF_NAME_LEN]; /* 1700 */
  MLong lEyeShadowEnable;               /* 1956 */
  MLong lEyeShadowIntensity;            /* 1960 */
  MLong lEyeShadowFlashEnable;          /* 1964 */
  MLong lEyeShadowFlashIntensity;       /* 1968 */
  MLong lEyeShadowColorNum;             /* 1972 */
  /* Like the blush colours, these are four words, from 1976 to 1991, and the eye shadow template
     follows at 1992. */
  MDWord dwEyeShadowColor[AFF_MAX_COLORS]; /* 1976 */
  MChar szEyeShadowTemplate[AFF_NAME_LEN]; /* 1992 */
  MLong lIrisEnable;                    /* 2248 */
  MLong lIrisIntensity;                 /* 2252 */
  MDWord dwIrisColor;                   /* 2256 */
  MChar szIrisTemplate[AFF_NAME_LEN];   /* 2260 */
  MLong lContactLensEnable;             /* 2516 */
  MLong lContactLensIntensity;          /* 2520 */
  MChar szContactLensTemplate[AFF_NAME_LEN]; /* 2524 */
  MLong lEyeBrightenEnable;             /* 2780 */
  MLong lEyeBrightenIntensity;          /* 2784 */
  MLong lEyeEnlargerEnable;             /* 2788 */
  MLong lEyeEnlargerIntensity;          /* 2792 */
  MLong lFaceRegionEnable;              /* 2796 */
  MLong lSlenderFaceEnable;             /* 2800 */
  MLong lSlenderFaceIntensity;          /* 2804 */
  MLong lCheekUpEnable;                 /* 2808 */
  MLong lCheekUpIntensity;              /* 2812 */
  MLong lTZoneEnable;                   /* 2816 */
  /* The last field starts at 2820 and ends at 2824, the whole block's size, so the struct has no
     tail padding. */
  MLong lTZoneIntensity;                /* 2820 */
} AffParamBlock;

/* Template reload bits: which template names changed. */
#define AFF_TPL_BLUSH 0x1u
#define AFF_TPL_LIPSTICK 0x2u
#define AFF_TPL_IRIS 0x4u
#define AFF_TPL_CONTACTLENS 0x8u
#define AFF_TPL_EYESHADOW 0x10u
#define AFF_TPL_EYEBROW 0x20u
#define AFF_TPL_EYELASH_UPPER 0x40u
#define AFF_TPL_EYELASH_LOWER 0x80u
#define AFF_TPL_EYELINE_UPPER 0x100u
#define AFF_TPL_EYELINE_LOWER 0x200u
/* This is bits 0 to 9, the ten bits above together, so it marks every template name as changed. */
#define AFF_TPL_ALL 0x3FFu

SP_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(AffParamBlock) == 2824, "parameter block layout");
/* Each checked offset is the start of a region or of the field after a name, so adding, removing
   or resizing any field before it moves that offset and stops the build. */
static_assert(offsetof(AffParamBlock, szBlushTemplate) == 68, "parameter block layout");
static_assert(offsetof(AffParamBlock, lMouthRegionEnable) == 324, "parameter block layout");
static_assert(offsetof(AffParamBlock, lEyeRegionEnable) == 620, "parameter block layout");
static_assert(offsetof(AffParamBlock, lEyeBrowThicknessEnable) == 892, "parameter block layout");
static_assert(offsetof(AffParamBlock, szEyeLinerLowerTemplate) == 1172, "parameter block layout");
static_assert(offsetof(AffParamBlock, lEyeShadowEnable) == 1956, "parameter block layout");
static_assert(offsetof(AffParamBlock, dwEyeShadowColor) == 1976, "parameter block layout");
static_assert(offsetof(AffParamBlock, lIrisEnable) == 2248, "parameter block layout");
static_assert(offsetof(AffParamBlock, szContactLensTemplate) == 2524, "parameter block layout");
static_assert(offsetof(AffParamBlock, lEyeBrightenEnable) == 2780, "parameter block layout");
static_assert(offsetof(AffParamBlock, lTZoneIntensity) == 2820, "parameter block layout");
#endif

#endif
