/* Text between the JVM and the library. The library's text is standard UTF-8: a path is handed
 * to open() as it stands, and a phone's file names are UTF-8. The JVM's strings are UTF-16, and
 * its own UTF-8 calls (GetStringUTFChars, NewStringUTF) speak the JVM's "modified" form: U+0000 as
 * the two bytes C0 80, and a character beyond the first 65,536 as its two surrogates of three
 * bytes each. A path in that form names another file than the one the host meant (a name with
 * the emoji U+1F600 became one with six bytes that no file system reads as the emoji), and
 * NewStringUTF misreads the four bytes of such a character in the library's text. Every string
 * crosses here instead, both ways. */
#ifndef SP_JNI_TEXT_H
#define SP_JNI_TEXT_H

#include <jni.h>

#include <string>

/* What kept a Java string from becoming text the library can take as a path. */
enum SpTextFault {
  SP_TEXT_OK = 0,
  SP_TEXT_NUL,            /* holds U+0000, which would end the text (and a file name) early */
  SP_TEXT_LONE_SURROGATE, /* holds half of a surrogate pair alone, which no UTF-8 text can hold */
  SP_TEXT_NOT_COPIED      /* the JVM could not hand its characters out (out of memory) */
};

/* The string s (not null) as standard UTF-8 in *out: SP_TEXT_OK, or the first fault, *out then
 * empty and *at (when given) the index of the UTF-16 unit at fault (0 for SP_TEXT_NOT_COPIED). */
SpTextFault sp_text_from_java(JNIEnv *env, jstring s, std::string *out, jsize *at);

/* Words for the log on a fault of sp_text_from_java at unit `at` of the string s ("holds U+0000 at
 * character 5"), written into out (size bytes, terminated). */
void sp_text_fault_words(JNIEnv *env, jstring s, SpTextFault fault, jsize at, char *out, size_t size);

/* A new Java string of the library's text (UTF-8; a byte that begins no UTF-8 character, or a
 * sequence cut short, becomes U+FFFD), or null with the JVM's exception pending when it cannot be
 * made. */
jstring sp_text_to_java(JNIEnv *env, const char *text);

#endif
