// Small real files whose suffix belongs to several types, each with the type its content shows.
// The MIME tests type them, and the corpus benchmark adds them to the files it compares with GIO.
#pragma once

#include <string>
#include <vector>

namespace morvek::test {

// One file to be typed: a name with an ambiguous suffix, the MIME type expected for it, and the
// bytes to store under that name. Both pointers refer to string literals in the table below, so
// they stay valid after the vector is gone.
struct MimeSample {
  const char *name;
  const char *type;
  // Held as a std::string because many samples contain zero bytes. Take the length from size(): a
  // C string function would see rom.3ds, which starts with 256 zeros, as empty.
  std::string content;
};

// Builds a new table on each call, piecing the binary samples together from short literals and
// runs of padding. A literal with a zero byte inside needs the s suffix: without it the conversion
// to std::string stops at the first zero and the rest is lost. A hex escape also swallows the hex
// digits that follow it, which is why the literals for "FLAC" and "ffnen" are split after their
// escapes.
inline std::vector<MimeSample> mime_samples() {
  using namespace std::string_literals;
  // Eight packets of an MPEG transport stream: a sync byte every 188 bytes.
  std::string packet = "\x47\x40\x00\x10"s + std::string(184, '\xff');
  // A packet is 4 header bytes plus 184 of filler, 188 in all, so the eight copies put a sync byte
  // at 0, 188, 376 and so on up to 1316, and make 1504 bytes.
  std::string stream;
  for (int i = 0; i < 8; ++i) stream += packet;
  // The head of an OLE2 compound document, as the old office formats use it.
  const std::string ole = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"s + std::string(504, '\0');
  // An Ogg page header whose first packet begins with the given codec mark.
  auto ogg = [](const std::string &mark) { return "OggS\0\2"s + std::string(22, '\0') + mark + std::string(40, '\0'); };
  // A gettext catalogue header in little-endian order with no strings.
  const std::string catalog = "\xde\x12\x04\x95"s + std::string(8, '\0') + "\x1c\0\0\0\x1c\0\0\0\0\0\0\0\x1c\0\0\0"s;
  // The names are unique, so the samples can share one folder. letter.dot and deck.pot hold the
  // same 512 bytes and differ only by suffix, while list.m3u and stream.m3u part at their second
  // line. Padding lengths matter where a mark has a fixed place: in slides.key 5 + 21 + 4 bytes
  // fill the 30-byte ZIP header, whose name length 0x0a matches the ten characters of index.apxl,
  // and in rom.3ds NCSD begins at byte 256.
  return {
      {"video.ts", "video/mp2t", stream},
      {"strings.ts", "text/vnd.trolltech.linguist",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de_DE\">\n"
       "<context>\n  <name>Main</name>\n  <message>\n    <source>Open</source>\n"
       "    <translation>\xc3\x96""ffnen</translation>\n  </message>\n</context>\n</TS>\n"},
      {"objc.m", "text/x-objcsrc", "#import <Foundation/Foundation.h>\n\n@interface Greeter : NSObject\n- (void)greet;\n@end\n"},
      {"matlab.m", "text/x-matlab", "% Compute the square of x\nfunction y = square(x)\n  y = x .^ 2;\nend\n"},
      {"catalog.mo", "application/x-gettext-translation", catalog},
      {"model.mo", "text/x-modelica", "model Tank\n  Real level;\nequation\n  der(level) = 1;\nend Tank;\n"},
      {"movie.sub", "text/x-microdvd", "{1}{100}Hello there\n{101}{200}General Kenobi\n"},
      {"info.sub", "text/x-subviewer", "[INFORMATION]\n[TITLE]Movie\n[END INFORMATION]\n00:00:01.00,00:00:02.00\nHello\n"},
      {"mpsub.sub", "text/x-mpsub", "FORMAT=TIME\n\n0 2\nHello\n"},
      {"key.asc", "application/pgp-keys",
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBFxyz\n-----END PGP PUBLIC KEY BLOCK-----\n"},
      {"sig.asc", "application/pgp-signature", "-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE\n-----END PGP SIGNATURE-----\n"},
      {"msg.asc", "application/pgp-encrypted", "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n"},
      {"notes.asc", "text/plain", "just some notes\n"},
      {"pgp.key", "application/pgp-keys",
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBFxyz\n-----END PGP PUBLIC KEY BLOCK-----\n"},
      {"slides.key", "application/vnd.apple.keynote",
       "PK\x03\x04\x14"s + std::string(21, '\0') + "\x0a\0\0\0index.apxl"s + std::string(40, '\0')},
      {"disc.iso", "application/x-cd-image", std::string(100, '\0')},
      {"shape.obj", "model/obj", "# a triangle\nmtllib shape.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"drawing.obj", "application/x-tgif", "%TGIF 4.2.5\nstate(0,37,100.000,0,0,0,16,1,9,1,1,0,0,1,0,1,0).\n"},
      {"graph.dot", "text/vnd.graphviz", "digraph G {\n  a -> b;\n}\n"},
      {"letter.dot", "application/msword-template", ole},
      {"deck.pot", "application/vnd.ms-powerpoint", ole},
      {"messages.pot", "text/x-gettext-translation-template",
       "# SOME DESCRIPTIVE TITLE.\nmsgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: PACKAGE VERSION\\n\"\n"},
      {"song.ogg", "audio/x-vorbis+ogg", ogg("\x01vorbis")},
      {"voice.ogg", "audio/x-speex+ogg", ogg("Speex   ")},
      {"clip.ogg", "video/x-theora+ogg", ogg("\x80theora")},
      {"lossless.ogg", "audio/x-flac+ogg", ogg("\x7f""FLAC")},
      {"list.m3u", "audio/x-mpegurl", "#EXTM3U\n#EXTINF:123,Artist - Title\nsong.mp3\n"},
      {"stream.m3u", "application/vnd.apple.mpegurl", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg0.ts\n"},
      {"scene.3ds", "image/x-3ds", "MM\x10\0\0\0\x02\0\x0a\0\0\0\x03\0\0\0"s + std::string(16, '\0')},
      {"rom.3ds", "application/x-nintendo-3ds-rom", std::string(256, '\0') + "NCSD" + std::string(64, '\0')},
      {"show.smi", "application/smil+xml", "<smil>\n<body><video src=\"a.mpg\"/></body>\n</smil>\n"},
      {"captions.smi", "application/x-sami", "<SAMI>\n<BODY><SYNC Start=0><P>Hello</SYNC></BODY>\n</SAMI>\n"},
      {"session.sdp", "application/sdp",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=Stream\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 5004 RTP/AVP 96\n"},
      {"design.vhd", "text/x-vhdl",
       "-- a counter\nlibrary ieee;\nuse ieee.std_logic_1164.all;\nentity counter is\nend counter;\n"},
      {"disk.vhd", "application/x-vhd-disk", "conectix" + std::string(504, '\0')},
      {"game.wad", "application/x-doom-wad", "IWAD" + std::string(8, '\0')},
      {"channel.wad", "application/x-wii-wad", "\0\0\0\x20Is\0\0"s + std::string(24, '\0')},
  };
}

}  // namespace morvek::test
