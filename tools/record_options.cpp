/*
 * Turns the command line of corvalen-record into a RecordOptions, and supplies the usage text.
 * parse_record_options reads the arguments in order. Bare flags set fields directly, options that
 * take a value are looked up in a table of setters that parse and range-check the next argument,
 * and the first argument without a leading dash becomes the output. After the walk it takes the
 * output from --recover if none was given, then refuses a missing output, --period together with
 * --fps, and a time-lapse with sound. recording_rate and playback_rate derive the grab and play
 * rates from the parsed fields, and every refusal is a UsageError whose text names the option.
 */
#include "tools/record_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

#include "platform/screen/screen_choice.h"

namespace corvalen::tools {

namespace {

// Parses the whole of text as a Number within lowest..highest inclusive, or throws a UsageError
// naming option and the range. The type is deduced from the bounds: 0.0 and 86400.0 make it a
// double, 1 and 60000 an int. from_chars takes no leading space or '+', so " 5" and "+5" are
// refused, and so is "5x", because next must reach the end of the text.
template <typename Number>
Number parse_number(const std::string& option, const std::string& text, Number lowest, Number highest) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  // The range test is a negated pair so that a double NaN, for which both comparisons are false,
  // is refused as well. A value too large for Number comes back from from_chars as an error.
  if (error != std::errc{} || next != end || !(value >= lowest && value <= highest)) {
    throw UsageError(option + " wants a number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                     ", not \"" + text + "\"");
  }
  return value;
}

// LEFT,TOP,WIDTH,HEIGHT
void parse_rectangle(const std::string& text, RecordOptions& options) {
  // Splits text on commas and parses each piece in -100000..100000. An empty piece, as in "1,,2,3"
  // or a trailing comma, is therefore refused by parse_number before the count is ever checked.
  std::vector<std::int32_t> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    values.push_back(parse_number<std::int32_t>("--rect", part, -100000, 100000));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Count and sizes are checked only after every piece has parsed, which is where "1,2,3" and
  // "0,0,-5,5" fail. The fields are written only once all four pass, so "10,20,300,200" gives left
  // 10, top 20, width 300 and height 200.
  if (values.size() != 4 || values[2] <= 0 || values[3] <= 0) {
    throw UsageError("--rect wants LEFT,TOP,WIDTH,HEIGHT with a positive width and height, not \"" + text + "\"");
  }
  options.left = values[0];
  options.top = values[1];
  options.width = values[2];
  options.height = values[3];
}

using Setter = std::function<void(const std::string& option, const std::string& value, RecordOptions& options)>;

// The options that take a value, built once on first use as a function-local static. Each setter
// gets the option's own name for its messages, the argument that follows it, and the options to
// change. A repeated option simply overwrites its field.
const std::map<std::string, Setter>& valued_options() {
  static const std::map<std::string, Setter> setters = {
      {"--rect", [](const auto&, const auto& v, auto& o) { parse_rectangle(v, o); }},
      {"--duration", [](const auto& n, const auto& v, auto& o) { o.duration_s = parse_number(n, v, 0.0, 86400.0); }},
      {"--period", [](const auto& n, const auto& v, auto& o) { o.period_ms = parse_number(n, v, 1, 60000); }},
      {"--fps", [](const auto& n, const auto& v, auto& o) { o.fps = parse_number(n, v, 1, 1000); }},
      {"--rate", [](const auto& n, const auto& v, auto& o) { o.rate_fps = parse_number(n, v, 1, 1000); }},
      {"--quality", [](const auto& n, const auto& v, auto& o) { o.quality = parse_number(n, v, 0, 10000); }},
      {"--key-frames", [](const auto& n, const auto& v, auto& o) { o.key_frame_every = parse_number(n, v, 0, 10000); }},
      {"--display", [](const auto&, const auto& v, auto& o) { o.display = v; }},
      {"--gif-fps", [](const auto& n, const auto& v, auto& o) { o.gif_fps = parse_number(n, v, 1, 50); }},
      {"--gif-width", [](const auto& n, const auto& v, auto& o) { o.gif_max_width = parse_number(n, v, 16, 8192); }},
      {"--sound-rate",
       [](const auto& n, const auto& v, auto& o) {
         // 8000 to 192000 Hz. Like every sound option it also switches sound on, but the arguments
         // are read in order, so a later --no-sound still turns it off.
         o.sound_rate_hz = parse_number(n, v, 8000, 192000);
         o.sound = true;
       }},
      {"--sound-mix-with",
       [](const auto&, const auto& v, auto& o) {
         // An empty name is accepted here and means no second input, the same as the field's empty
         // default.
         o.sound_mix_with = v;
         o.sound = true;
       }},
      {"--sound-source",
       [](const auto&, const auto& v, auto& o) {
         // Unlike --sound-mix-with, an empty source name is refused, because sound needs an input
         // to record from.
         if (v.empty()) throw UsageError("--sound-source wants the name of a recording input");
         o.sound_source = v;
         o.sound = true;
       }},
      {"--screen",
       [](const auto&, const auto& v, auto& o) {
         // screen_layer_choice_from_text is used only as a check; the field keeps the text as
         // given, not the parsed choice.
         if (!screen_layer_choice_from_text(v))
           throw UsageError("--screen wants auto, x11 or portal, not \"" + v + "\"");
         o.screen = v;
       }},
      {"--recover", [](const auto&, const auto& v, auto& o) { o.recover = v; }},
      {"--settings",
       [](const auto&, const auto& v, auto& o) {
         // An empty value is refused, although an empty settings field otherwise stands for the
         // user's own settings file.
         if (v.empty()) throw UsageError("--settings wants the name of a settings file");
         o.settings = v;
       }},
      {"--compressor",
       [](const auto&, const auto& v, auto& o) {
         // Only the length is checked here. Nothing in this file checks that a compressor with
         // that code is installed.
         if (v.size() != 4)
           throw UsageError("--compressor wants a four-character code such as MSVC, not \"" + v + "\"");
         o.compressor = v;
       }},
  };
  return setters;
}

}  // namespace

// --fps takes precedence when given; otherwise the rate comes from period_ms, 100 ms by default.
// For example, --fps 25 gives 25 per second whatever period_ms holds.
capture::FrameRate recording_rate(const RecordOptions& options) {
  return options.fps ? capture::FrameRate::per_second(*options.fps)
                     : capture::FrameRate::from_period_ms(options.period_ms);
}

// Without --rate this is the recording rate itself, so the file plays in real time.
capture::FrameRate playback_rate(const RecordOptions& options) {
  return options.rate_fps ? capture::FrameRate::per_second(*options.rate_fps) : recording_rate(options);
}

namespace {

// Writes the rate as a plain number when its denominator is 1 ("25"), and otherwise as num/den.
std::string rate_text(const capture::FrameRate& rate) {
  return rate.den == 1 ? std::to_string(rate.num) : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// Sound is placed in real time: a file that plays faster or slower than it
// was recorded cannot carry it in step.
void refuse_time_lapse_with_sound(const RecordOptions& options) {
  // Returns early without sound or when the two rates match. When they differ, rate_fps must be
  // set, because without it playback_rate is recording_rate; so the message dereferences it only
  // when it holds a value. For example, --sound --period 33 --rate 30 is refused, since 33 ms per
  // frame is not exactly 30 per second, and the message suggests --fps 30. By contrast, --fps 30
  // --rate 30 gives per_second(30) on both sides and passes.
  const capture::FrameRate recorded = recording_rate(options);
  if (!options.sound || playback_rate(options) == recorded) return;
  throw UsageError("--rate " + std::to_string(*options.rate_fps) + " plays the picture at another speed than it is " +
                   "recorded at (" + rate_text(recorded) +
                   " frames per second), so the sound cannot stay in step with it: leave out --rate, or "
                   "record at that rate with --fps " +
                   std::to_string(*options.rate_fps) + ", or record without sound");
}

}  // namespace

// Reads the arguments left to right, so for repeated or opposing options the last one wins:
// "--sound --no-sound" ends with sound off.
RecordOptions parse_record_options(const std::vector<std::string>& arguments) {
  RecordOptions options;
  // period_ms has a default of 100, so its value cannot show whether --period was given. This flag
  // records that for the conflict check with --fps.
  bool period_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--list-compressors") {
      options.list_compressors = true;
    } else if (argument == "--no-cursor") {
      options.record_cursor = false;
    } else if (argument == "--real-cursor") {
      options.real_cursor = true;
    } else if (argument == "--sound") {
      options.sound = true;
    } else if (argument == "--no-sound") {
      options.sound = false;
    } else if (const auto setter = valued_options().find(argument); setter != valued_options().end()) {
      // A valued option given as the last argument has nothing to read, as with a lone "--rate".
      // The next argument is taken as the value whatever it looks like, even if it starts with a
      // dash, and i then steps past it.
      if (i + 1 == arguments.size()) throw UsageError(argument + " wants a value");
      setter->second(argument, arguments[++i], options);
      period_given = period_given || argument == "--period";
    } else if (argument.starts_with("-")) {
      throw UsageError("unknown option " + argument);
    } else if (options.output.empty()) {
      options.output = argument;
    } else {
      throw UsageError("one output file only; \"" + argument + "\" is one too many");
    }
  }
  // An AVI file that was recorded into directly is repaired where it is.
  if (!options.recover.empty() && options.output.empty()) options.output = options.recover;
  // --help and --list-compressors need no output; any other run does, once --recover has had its
  // chance to supply one.
  if (!options.help && !options.list_compressors && options.output.empty()) {
    throw UsageError("no output file given");
  }
  // These checks run after the whole walk, so the order of --period and --fps on the line makes no
  // difference, and they apply even together with --help.
  if (period_given && options.fps) throw UsageError("--period and --fps both set the rate: give one of them");
  // Run last, so that sound switched on by any of the sound options is taken into account.
  refuse_time_lapse_with_sound(options);
  return options;
}

// The text printed for --help. The help test checks that each main option's name appears in it.
std::string record_usage() {
  return R"(Usage: corvalen-record [OPTIONS] OUTPUT.avi|OUTPUT.mp4|OUTPUT.mkv|OUTPUT.webm|OUTPUT.gif
       corvalen-record --list-compressors
       corvalen-record --recover DIRECTORY|FILE.avi [OUTPUT]

Records a rectangle of the screen (read from the X server, or from the
Wayland desktop's screen-sharing portal with --screen portal) into an AVI,
MP4, Matroska, WebM or GIF file, grabbing a frame every PERIOD milliseconds (or FPS
times a second); a frame goes to the place in the file that its grab time
gives it, so slots the recorder could not keep up with stay empty (counted
as dropped) and the file plays in real time, unless --rate asks for a
time-lapse. With sound, the sound
starts at the first frame and is as long as the video. An existing OUTPUT
is replaced once the new one is whole. Ctrl-C stops early.
The name's extension picks the file: AVI as recorded; MP4 with H.264 (the
recording re-encoded unless it is H.264 already); Matroska as recorded;
WebM with VP9 and Opus; a GIF animation of the picture alone, with a
palette made for it (no sound).

Options:
  --rect LEFT,TOP,WIDTH,HEIGHT  the rectangle, in screen pixels (default: the whole screen)
  --duration SECONDS            how long to record (default 10)
  --period MS                   milliseconds of real time per frame (default 100)
  --fps N                       exactly N frames per second (24, 25, 30, 50, 60...) in place of --period
  --rate FPS                    play the file at FPS frames per second, faster or slower than
                                it was recorded: a time-lapse (default: real time; not with sound)
  --compressor FOURCC           the video compressor, by its code (default MSVC)
  --quality 0..10000            compressor quality (default 6550)
  --key-frames N                a key frame every N frames (default 5)
  --no-cursor                   leave the mouse cursor out of the frames
  --real-cursor                 draw the cursor in the shape it shows (an I-beam, a hand)
                                rather than the standard arrow
  --display NAME                the X display (default: $DISPLAY)
  --gif-fps N                   a GIF OUTPUT's frames per second, 1 to 50 (default 15)
  --gif-width N                 a GIF OUTPUT's greatest width; a wider recording is scaled
                                down, keeping its shape (default 1280)
  --sound                       record sound too, in step with the picture, into OUTPUT
  --sound-rate HZ               the sound's sample rate (default 44100; implies --sound)
  --sound-source NAME           the recording input, by name: "Mono Mix" (the default) is what
                                the desktop plays, "Default Microphone" the default microphone,
                                or a source's description (implies --sound)
  --sound-mix-with NAME         a second recording input mixed with the first, each in step
                                (e.g. --sound-source "Default Microphone" --sound-mix-with "Mono Mix";
                                implies --sound)
  --no-sound                    video alone (the default)
  --screen auto|x11|portal      read the screen from the X server, or from the
                                desktop's screen-sharing portal, as Wayland
                                desktops want; auto: the portal when
                                WAYLAND_DISPLAY is set (default auto)
  --settings FILE               where the desktop's permission to share the screen is kept, so
                                that later runs are not asked again (default: Corvalen's own
                                settings file, ~/.config/corvalen/corvalen.ini)
  --recover DIRECTORY|FILE.avi  repair what an interrupted run left and save it as OUTPUT:
                                the directory that run named (its temp.avi and temp.wav, or
                                the AVI output its marker names, repaired where it is), or
                                an AVI file it recorded into, repaired where it is without OUTPUT
  --list-compressors            print the compressors that can record this screen, and exit
  --help                        print this text, and exit

At the end it prints the number of frames written and dropped. A recording
that cannot be saved (a full disk, an unwritable OUTPUT), or a run that is
killed, leaves its files in a directory of their own that it names, for
--recover or for Corvalen's next start to offer back; a run killed while it
recorded straight into an AVI OUTPUT leaves such a directory naming OUTPUT.
Exit status: 0 recorded, 1 the recording, the save or the screen failed,
2 bad arguments or no installed compressor with the code given.
)";
}

}  // namespace corvalen::tools
