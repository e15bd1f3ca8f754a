package com.tolvik.SilkPortrait.tests;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The looks with lipstick that the tests of a library's history use (the makeup engine fits its
 * lip mask to the lips' colours), and the template folders they need.
 */
final class LipLooks {
  private LipLooks() {}

  /** The template folders, as a host hands them to LoadModel and SaveBigImage. */
  static String dirs(Path root) {
    return "TemplateRootDir=" + root.resolve("templates") + "\nBlushDir=Blush\nEyeShadowDir=EyeShadow\n"
        + "EyeLineUpperDir=EyeLine\nEyeLineLowerDir=EyeLine\nEyeLashUpperDir=EyeLash\nEyeLashLowerDir=EyeLash\n"
        + "LipstickDir=Lipstick\nIrisDir=Iris\nContactLensDir=ContactLens\n";
  }

  /** A bundled look's text. */
  static String bundled(Path root, String name) throws IOException {
    return new String(Files.readAllBytes(root.resolve("looks/" + name + ".txt")), StandardCharsets.UTF_8);
  }

  /** Pairs of a name and a look's text: the bundled evening look, and lipstick with gloss alone. */
  static Object[][] looks(Path root) throws IOException {
    String lipstick = "[Lipstick]\r\nEnable=1\r\nnIntensity=70\r\nColor=#b02a48\r\nGlossEnable=1\r\n"
        + "nGlossIntensity=60\r\n";
    return new Object[][] {{"evening", bundled(root, "evening")}, {"lipstick alone", lipstick}};
  }
}
