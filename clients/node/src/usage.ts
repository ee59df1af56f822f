// What `dictate --help` prints.
export const usage = `usage: dictate [--lang TAG] [--no-fallback] [--device ID] [--phrase TEXT]...
               [--phrases-file FILE] [--program PATH] [--type] [--json] [--no-meter]
               [--alternatives N] [--words] [--speech-events]
       dictate --list-devices [--program PATH]
       dictate --train [--lang TAG] [--device ID] [--program PATH]
       dictate --version

Dictates from the default microphone (or the input --device names) and shows
the transcript as you speak. Enter or Ctrl-C stops (the last words are settled
first); Ctrl-C twice aborts.

  --lang TAG           language, such as en-US (default: your locale)
  --no-fallback        fail if TAG's language has no recogniser here, rather
                       than dictate in another language
  --device ID          the audio input to dictate from, by the id that
                       --list-devices prints (default: the system's default)
  --list-devices       print each audio input, one a line: its id, a tab, its
                       name, and a tab and "default" for the default one
  --phrase TEXT        a word or short phrase to favour, such as a name;
                       repeat it for more
  --phrases-file FILE  phrases to favour, one a line
  --program PATH       the dictation program (default: $DICTATION_PROGRAM, else
                       the installed one, else dictation on the PATH)
  --type               type each settled segment into the focused window
                       (wtype on Wayland, xdotool on X11)
  --json               print the program's events as JSON lines instead
  --no-meter           no sound level meter while listening in a terminal
  --alternatives N     ask for up to N (1 to 5) alternatives, with their
                       confidence, on each settled segment (seen with --json)
  --words              ask for the words of each settled segment, with their
                       times and confidence (seen with --json)
  --speech-events      ask for speechstart and speechend events (seen with --json)
  --train              teach the recogniser your voice: read sentences aloud,
                       Enter starting and stopping each take; then
                       dictation-profile, beside the dictation program, trains
                       a voice profile on them for --lang (default: en-US),
                       and the recordings are removed
  --version            print the version

The dictation program comes in the Debian package dictation:
  sudo apt install ./dictation_*_amd64.deb
or build it from source (see its README) and pass it with --program.

Exit status: 0 when the dictation ended well or its output was closed, after
--list-devices, and once --train trained the profile; 1 when it failed (or
--train ended without training), 2 for a usage error, 130 after Ctrl-C.`;
