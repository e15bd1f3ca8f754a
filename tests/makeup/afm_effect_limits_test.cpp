// Limits shared by the eye and lip effects: percent intensities past 100 act as 100, and a tattoo
// template whose lips have no thickness is placed without dividing by it.
#include "afm_effect_util.h"

using namespace afmtest;

namespace {

// Runs one effect on a fresh engine at the given intensity and returns the picture.
std::vector<MByte> Painted(const std::string &effect, MLong intensity) {
  EngineOnFace f{SyntheticFace()};
  ASVLOFFSCREEN img = f.Image();
  LoadedModel m, low;
  ColourModel tattoo;
  MLong rc = -1;
  if (effect == "shadow") {
    EXPECT_TRUE(LoadTemplate(TemplateDir("EyeShadow"), "shadow_soft", &m));
    AFM_SetEyeShadowModel(f.e, &m.model);
    AFM_SetEyeShadowIntensity(f.e, intensity);
    rc = AFM_EyeShadow(f.e, &img);
  } else if (effect == "liner" || effect == "lashes") {
    const bool liner = effect == "liner";
    EXPECT_TRUE(LoadTemplate(TemplateDir(liner ? "EyeLine" : "EyeLash"), liner ? "liner_upper" : "lash_upper", &m));
    (liner ? AFM_SetUpperEyeLineModel : AFM_SetUpperEyeLashModel)(f.e, &m.model);
    (liner ? AFM_SetEyeLineIntensity : AFM_SetLashIntensity)(f.e, intensity);
    rc = (liner ? AFM_EyeLine : AFM_EyeLash)(f.e, &img);
  } else if (effect == "lipstick") {
    AFM_SetLipStickIntensity(f.e, intensity);
    AFM_SetLipGlossIntensity(f.e, intensity);
    AFM_SetLipSmoothIntensity(f.e, intensity);
    rc = AFM_LipStick(f.e, &img);
  } else if (effect == "tattoo") {
    EXPECT_TRUE(LoadColourTemplate(TemplateDir("LipTattoo"), "lip_tattoo_ombre", &tattoo));
    AFM_SetLipTattoosModel(f.e, &tattoo.model);
    AFM_SetLipTattoosIntensity(f.e, intensity);
    rc = AFM_LipTattoos(f.e, &img);
  }
  EXPECT_EQ(rc, 0) << effect << " " << intensity;
  return f.face.yuyv;
}

TEST(EffectLimits, IntensitiesPastOneHundredActAsOneHundred) {
  for (const char *effect : {"shadow", "liner", "lashes", "lipstick", "tattoo"}) {
    const std::vector<MByte> full = Painted(effect, 100);
    EXPECT_EQ(Painted(effect, 150), full) << effect;
    EXPECT_EQ(Painted(effect, 2000000000), full) << effect;
  }
}

// A tattoo template without lip thickness (its lip points on top of each other) on a ground that is not
// neutral: matching its thickness to the face's would divide by zero; it is placed as it is.
TEST(EffectLimits, TattooWithoutLipThickness) {
  EngineOnFace f{SyntheticFace()};
  ColourModel t;
  ASSERT_TRUE(LoadColourTemplate(TemplateDir("LipTattoo"), "lip_tattoo_ombre", &t));
  t.keys[1] = t.keys[4];
  t.keys[3] = t.keys[5];
  t.model.pKeyPoints = t.keys.data();
  ASSERT_EQ(AFM_SetLipTattoosModel(f.e, &t.model), 0);
  ASSERT_EQ(AFM_SetLipTattoosIntensity(f.e, 80), 0);
  ASVLOFFSCREEN img = f.Image();
  EXPECT_EQ(AFM_LipTattoos(f.e, &img), 0);
}

}  // namespace
