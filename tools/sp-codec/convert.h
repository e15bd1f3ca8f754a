/* The codec framework from the command line: convert (load, edit, save) and header information. */
#ifndef SP_CODEC_CONVERT_H
#define SP_CODEC_CONVERT_H

/* sp-codec convert IN OUT [IN OUT ...] [--rotate 90|180|270] [--flip h|v] [--crop L,T,R,B]
 * [--resize WxH] [--quality Q]: every pair in one process, one component manager. 0 when every
 * pair was converted, 1 when one failed, 2 for bad arguments. */
int sp_codec_convert(int argc, char **argv);

/* Prints "header: TYPE WIDTHxHEIGHT bits=B kind=K" (what MdUtilsGetImgInfoEx reads) for a file;
 * 0, or 1 when the file is not recognised. */
int sp_codec_header_info(const char *path);

#endif
