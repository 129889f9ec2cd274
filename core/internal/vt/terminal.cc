#include "core/internal/vt/terminal.h"

#include <fmt/format.h>
#include <string.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/internal/strfmt/utf8.h"
#include "core/internal/vt/answers.h"
#include "core/internal/vt/colors.h"
#include "core/internal/vt/replay.h"
#include "core/internal/vt/scanner.h"
#include "core/internal/vt/sgr.h"
#include "core/internal/vt/width.h"

namespace corvane::vt {
namespace {

// Kitty keeps at most this many entries per flag stack.
constexpr size_t kKittyStackMax = 16;

// libvterm 0.1.4 keeps this many parameters (sub-parameters included) of a
// control sequence and writes past its array on more.
constexpr size_t kMaxParams = 16;

// libvterm decodes the text of one write into an array on its stack, four
// bytes per byte written: writes to it are cut into pieces of at most this.
constexpr size_t kInputPiece = 16 << 10;

struct Event {
  enum Kind : uint8_t { kWritePTY, kBell, kNotify, kClipboard };
  Kind kind;
  std::string data;  // the reply, the notification's title, the request
  std::string body;  // the notification's text, the request's terminator
};

// A control sequence taken apart: ESC [ leader params intermediates final.
struct Control {
  char leader = 0;
  std::string_view params;
  std::string_view intermediates;
  char final = 0;
};

Control ParseControl(std::string_view seq) {
  Control c;
  // libvterm drops intermediates between ESC and '[': ESC ' [2;5r is
  // ESC [2;5r to it.
  std::string_view body = seq.substr(seq.find('[') + 1);
  c.final = body.back();
  body.remove_suffix(1);
  if (!body.empty() && body[0] >= '<' && body[0] <= '?') {
    c.leader = body[0];
    body.remove_prefix(1);
  }
  size_t end = body.size();
  while (end > 0 && body[end - 1] >= 0x20 && body[end - 1] <= 0x2f) --end;
  c.intermediates = body.substr(end);
  c.params = body.substr(0, end);
  return c;
}

// The numeric parameters; a missing one is def. Sub-parameters after ':'
// are ignored.
std::vector<int> Params(std::string_view params, int def) {
  std::vector<int> out;
  if (params.empty()) return out;
  size_t pos = 0;
  while (true) {
    size_t semi = params.find(';', pos);
    std::string_view p = params.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    p = p.substr(0, p.find(':'));
    int v = def;
    if (!p.empty()) {
      auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
      if (ec != std::errc()) v = def;
    }
    out.push_back(v);
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return out;
}

// The parameters as libvterm reads them: a sub-parameter after ':' is one
// more, and a number keeps its low 31 bits.
std::vector<int> FlatParams(std::string_view params, int def) {
  std::vector<int> out;
  if (params.empty()) return out;
  SgrParams ps;
  if (!ParseSgr(params, &ps)) return Params(params, def);
  for (int i = 0; i < ps.count; ++i) {
    auto v = static_cast<uint32_t>(ps.at[i].digits & 0x7FFFFFFF);
    out.push_back(ps.at[i].missing || v == 0x7FFFFFFF ? def : static_cast<int>(v));
  }
  return out;
}

int Param(const std::vector<int>& params, size_t i, int def) {
  return i < params.size() && params[i] > 0 ? params[i] : def;
}

Color ToColor(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return Color{};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::Indexed(c.indexed.idx);
  return Color::RGB(c.rgb.red, c.rgb.green, c.rgb.blue);
}

void SetAttr(Pen* pen, uint16_t bit, bool on) {
  if (on) {
    pen->attrs |= bit;
  } else {
    pen->attrs &= static_cast<uint16_t>(~bit);
  }
}

struct TextClass {
  bool high;    // a byte that is not ASCII
  bool shifts;  // a shift out or in (SO, SI)
};

// Eight bytes at a time.
TextClass Classify(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t high = 0;
  uint64_t shift = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    memcpy(&word, text.data() + i, 8);
    high |= word;
    // Bytes 0x0E and 0x0F become zero; then the classic zero-byte test.
    uint64_t x = (word ^ (0x0E * kOnes)) & (0xFE * kOnes);
    shift |= (x - kOnes) & ~x & kHighs;
  }
  TextClass c{(high & kHighs) != 0, shift != 0};
  for (; i < text.size(); ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    c.high |= (b & 0x80) != 0;
    c.shifts |= b == 0x0E || b == 0x0F;
  }
  return c;
}

// The end of the run of printable ASCII (0x20 to 0x7E) from p, sixteen
// bytes at a time with SSE2, else eight.
const char* PrintableEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  // As signed bytes, those out of the run are below a space (bytes that
  // are not ASCII are negative) or DEL.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = _mm_or_si128(_mm_cmpgt_epi8(space, v), _mm_cmpeq_epi8(v, del));
    if (int mask = _mm_movemask_epi8(stop)) return p + std::countr_zero(static_cast<unsigned>(mask));
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    memcpy(&word, p, 8);
    // The lowest byte flagged is the first one out of the range: a borrow
    // only flags bytes above one that is flagged rightly.
    uint64_t control = (word - 0x20 * kOnes) & ~word & kHighs;
    uint64_t del = word ^ (0x7F * kOnes);
    del = (del - kOnes) & ~del & kHighs;
    if (uint64_t stop = control | del | (word & kHighs)) return p + std::countr_zero(stop) / 8;
  }
  while (p < end && *p >= 0x20 && *p < 0x7f) ++p;
  return p;
}

// The printable character at p: its size in bytes, or 0 for bytes that
// are no character, a C1 control or a character libvterm replaces.
size_t DecodeText(const char* p, const char* end, uint32_t* ch) {
  auto b = static_cast<uint8_t>(*p);
  if (b < 0x80) {
    *ch = b;
    return 1;
  }
  strfmt::DecodedRune r = strfmt::DecodeRune(std::string_view(p, static_cast<size_t>(end - p)));
  // libvterm draws U+FFFE and U+FFFF as U+FFFD.
  if (r.width == 1 || r.rune < 0xA0 || r.rune == 0xFFFE || r.rune == 0xFFFF) return 0;
  *ch = r.rune;
  return r.width;
}

// Whether a combining character starts at p.
bool IsMark(const char* p, const char* end) {
  uint32_t ch = 0;
  return static_cast<uint8_t>(*p) >= 0x80 && DecodeText(p, end, &ch) > 0 && Width(ch) == 0;
}

// Whether text has a combining character.
bool HasMark(std::string_view text) {
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p < end; ++p) {
    if ((static_cast<uint8_t>(*p) & 0xC0) == 0xC0 && IsMark(p, end)) return true;
  }
  return false;
}

// Text with every UTF-8 character that lacks continuation bytes, and every
// byte that never starts one (F8 to FF, which libvterm takes for the start
// of a five- or six-byte form), replaced by U+FFFD, or nullopt when there
// is none. libvterm would otherwise keep the unfinished character across
// the controls and sequences that follow, state that no replay can set
// again.
std::optional<std::string> CompleteUtf8(std::string_view text) {
  std::optional<std::string> out;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if (b < 0xC0) continue;
    if (b >= 0xF8) {
      if (!out) out.emplace();
      out->append(text.substr(copied, i - copied));
      out->append("\xef\xbf\xbd");
      copied = i + 1;
      continue;
    }
    size_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    size_t have = 0;
    while (have < need && i + 1 + have < text.size() && (static_cast<uint8_t>(text[i + 1 + have]) & 0xC0) == 0x80) {
      ++have;
    }
    if (have == need) {
      i += need;
      continue;
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied));
    out->append("\xef\xbf\xbd");
    copied = i + 1 + have;
    i += have;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

class Terminal::Impl {
 public:
  explicit Impl(Options o)
      : opts(std::move(o)),
        primary(opts.rows, opts.cols, &pens),
        scrollback(&pens,
                   static_cast<size_t>(opts.scrollback_bytes > 0 ? opts.scrollback_bytes : kDefaultScrollbackBytes),
                   opts.keep_history_text) {
    vt = vterm_new(opts.rows, opts.cols);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Impl::OnOutput, this);
    state = vterm_obtain_state(vt);
    static const VTermStateCallbacks kCallbacks = {
        .putglyph = &Impl::OnPutGlyph,
        .movecursor = &Impl::OnMoveCursor,
        .scrollrect = &Impl::OnScrollRect,
        .moverect = &Impl::OnMoveRect,
        .erase = &Impl::OnErase,
        .initpen = &Impl::OnInitPen,
        .setpenattr = &Impl::OnSetPenAttr,
        .settermprop = &Impl::OnSetTermProp,
        .bell = &Impl::OnBell,
        .resize = &Impl::OnResize,
        .setlineinfo = &Impl::OnSetLineInfo,
    };
    vterm_state_set_callbacks(state, &kCallbacks, this);
    pen_from_vterm = !opts.direct_text;
    vterm_state_reset(state, 1);
    // libvterm restores a cursor never saved from zeroed memory: black on
    // black and hidden. Saved at the start, it restores the defaults.
    vterm_input_write(vt, "\x1b" "7", 2);
    events.clear();
  }

  ~Impl() { vterm_free(vt); }

  Screen& Active() { return alternate_shown ? *alternate : primary; }
  const Screen& Active() const { return alternate_shown ? *alternate : primary; }

  void Feed(std::string_view output);
  // Feeds output through the scanner.
  void FeedTokens(std::string_view output);
  // Feeds what output starts with of printable ASCII, CR, LF, VT, FF and
  // plain SGR while nothing else is held or in effect, straight to the
  // screen and pen; returns how much it took.
  size_t FeedPlain(std::string_view output);
  void CatchUp() {
    if (deferred_from < deferred.size()) {
      std::string chunk = std::move(deferred);
      size_t from = deferred_from;
      deferred.clear();
      deferred_from = 0;
      Feed(std::string_view(chunk).substr(from));
    }
  }
  void Dispatch();
  // Brings libvterm's cursor and last character in step with ours.
  void Sync();
  // libvterm leaves the cursor off the screen after a C1 code point taken
  // as text, and past the columns a row of double size shows when the row
  // took its size. It puts it back at the end of any control sequence it
  // acts on, into the scroll region in origin mode.
  bool CursorOnScreen() const {
    const Screen& s = Active();
    if (cursor_row < 0 || cursor_row >= s.rows() || cursor_col < 0) return false;
    // Every row is of normal size until a line size is first set.
    return cursor_col < (line_sizes_seen ? ShownColumns(s.row(cursor_row).line_size, s.cols()) : s.cols());
  }
  bool VtermMovesCursorOnControl() const { return *modes.Dec(6) || !CursorOnScreen(); }
  // libvterm 0.1.4 keeps one set of line sizes for both screens, moves
  // them with rows that scroll but leaves a row scrolled in the size of
  // the row that was there: its sizes of rows [top, bottom) are set to the
  // shown screen's. Nothing once no row was ever of double size.
  void SyncLineSizes(int top, int bottom);
  // Sets libvterm's pen to ours (what it knows of it), for what reads it:
  // a settings request, an SGR read by libvterm alone.
  void SyncPen();

  Options opts;
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  Scanner scanner;
  std::vector<Token> tokens;

  // Before the screens and scrollback, whose cells name its pens.
  PenTable pens;
  Screen primary;
  std::optional<Screen> alternate;
  bool alternate_shown = false;
  Scrollback scrollback;
  Pen pen;
  // The number of pen, looked up again only when pen changed: cells are
  // written with it.
  PenId PenNow() { return pen == interned_pen_ ? interned_id_ : InternPen(); }
  PenId InternPen();
  // Drops the pens no cell has any more, so that a program drawing ever
  // new colours (a picture in RGB) does not grow the table for good.
  void CompactPens();
  // An SGR's parameter bytes (up to eight, as a word), the pen it found and
  // the pen it left; from is kNoPen while the entry is empty.
  static constexpr PenId kNoPen = ~PenId{0};
  struct SgrMemo {
    uint64_t params = 0;
    PenId from = kNoPen;
    PenId to = 0;
  };
  // ApplyPlainSgr to pen, remembering what the few SGRs a program sends
  // over and over did to the pens they found. word is SgrWord(params).
  bool PlainSgr(std::string_view params, uint64_t word) {
    if (params.size() > sizeof(uint64_t)) return ApplyPlainSgr(params, &pen);
    PenId from = PenNow();
    SgrMemo& memo = sgr_memo_[(word * 0x9E3779B97F4A7C15ull ^ from * 0xC2B2AE3D27D4EB4Full) >> 56];
    if (memo.params != word || memo.from != from) return PlainSgrAnew(params, &memo);
    // Both from the table: pen read back just after it was stored stalls.
    const Pen& after = pens[memo.to];
    pen = after;
    interned_pen_ = after;
    interned_id_ = memo.to;
    return true;
  }
  bool PlainSgrAnew(std::string_view params, SgrMemo* memo);
  // The parameter bytes of an SGR, up to eight, as a word: digits and ';'
  // are never 0, so the word is the bytes one for one.
  static uint64_t SgrWord(std::string_view params) {
    uint64_t word = 0;
    for (size_t i = 0; i < params.size() && i < sizeof word; ++i) {
      word |= uint64_t{static_cast<uint8_t>(params[i])} << (8 * i);
    }
    return word;
  }
  int cursor_row = 0;
  int cursor_col = 0;
  int primary_cursor_row = 0;
  int primary_cursor_col = 0;
  // The last character written: libvterm adds a combining character that
  // follows to it while the cursor stays just after it (or on it, when it
  // filled the last column and the cursor waits to wrap: phantom).
  int glyph_row = 0;
  int glyph_col = 0;
  int glyph_width = 0;  // 0: none
  uint32_t glyph_ch = 0;
  bool phantom = false;
  // Autowrap was on when that character was written: libvterm waits to
  // wrap after it (with phantom), rather than keeping the cursor on it.
  bool phantom_wraps = true;
  // The row whose last column (or the one before, where a wide character
  // does not fit) the last character took, while the cursor waits after
  // it: the next character wraps this row into the next. Followed through
  // scrolls; -1 once the cursor moved or the row left the screen.
  int wrap_row = -1;
  // Scrolls since: a wrap makes one, a line feed before it another.
  int wrap_scrolls = 0;
  // The width libvterm gives the character that REP (CSI Ps b) repeats: that
  // of the last character it wrote from text, 0 before any. libvterm 0.1.4
  // loops forever on a REP of a width below 1, so such a REP is dropped.
  int repeat_width = 0;
  bool aligning = false;  // DECALN's fill, which leaves repeat_width alone
  // The alternate screen mode last asked for (47, 1047 or 1049).
  int alt_request = 1049;
  // What makes text land other than one column each from the cursor up to
  // the row's end, so that it must go through libvterm: left and right
  // margins allowed (69) or double-size lines, once ever seen; a single
  // shift (ESC N, ESC O) waiting for the next text; a sequence libvterm
  // reads otherwise than the scanner, or a soft reset that leaves it other
  // character sets than tracked, once ever seen.
  bool margins_seen = false;
  bool line_sizes_seen = false;
  bool single_shift = false;
  bool reading_differs = false;
  // libvterm decodes all text as UTF-8 until a character set is designated
  // (ESC ( B and its kin, a soft reset); then a run of text that starts
  // with ASCII is decoded apart from the bytes after it that are not, so
  // that a combining mark after a character that filled the row joins it
  // or not depending on what came before in the run. Until a full reset,
  // text with combining marks then goes to libvterm whole.
  bool charset_designated = false;
  // The cursor saved with DECSC (ESC 7, or 1048 or 1049 set); libvterm
  // keeps one for both screens and takes CSI s for no save.
  bool saved = false;
  int saved_row = 0;
  int saved_col = 0;
  Pen saved_pen;
  // What libvterm saves with the cursor beside the pen.
  int saved_shape = 0;
  bool saved_visible = true;
  bool saved_blink = false;

  // libvterm's view lags ours after the direct path wrote text or moved the
  // cursor: its last character (for combining marks and REP) and its
  // cursor are brought in step before it reads anything (Sync).
  bool vterm_glyph_behind = false;
  bool vterm_cursor_behind = false;
  // Set while Sync writes to libvterm: the screen is already right.
  bool syncing = false;
  // Whether phantom is surely libvterm's wait to wrap: libvterm ends it
  // on some cursor moves that leave the cursor where it was, which it
  // does not report, and never waits without autowrap. Once libvterm has
  // read anything, the next character goes through it.
  bool phantom_known = true;
  // Whether modes, character sets and the like allow text to be written
  // directly, worked out again after anything but text and SGR.
  bool text_state_changed = true;
  bool direct_text_state = false;
  // libvterm's pen reports change ours: always when everything goes
  // through libvterm, otherwise only for an SGR that libvterm reads.
  bool pen_from_vterm = false;

  Modes modes;
  ColorOverrides colors;
  std::string title;
  bool title_changed = false;
  std::string cwd;
  std::vector<Event> events;
  // The terminator of the OSC being handled: BEL, or ESC \ otherwise.
  std::string_view osc_terminator;

  std::string deferred;
  size_t deferred_from = 0;
  // Set while EncodeInput runs: libvterm's output is input for the program.
  std::string* input = nullptr;

 private:
  // Output for libvterm, gathered while it lies contiguous in the input.
  void Pass(std::string_view bytes);
  void Flush() {
    if (run_begin_ != run_end_) FlushRun();
  }
  void FlushRun();
  // Writes to libvterm in pieces, cut between UTF-8 characters.
  void Input(std::string_view bytes);
  void Reply(std::string reply) { events.push_back(Event{Event::kWritePTY, std::move(reply), {}}); }
  void Write(std::string_view bytes) {
    Sync();
    phantom_known = false;
    vterm_input_write(vt, bytes.data(), bytes.size());
  }

  void OnText(std::string_view text);
  // Text of printable ASCII, CR and LF straight to the screen, with the
  // cursor moved as libvterm would; other controls through libvterm.
  void PutText(std::string_view text);
  // Text for libvterm, its unfinished UTF-8 characters replaced.
  void PassText(std::string_view text);
  void PutRun(std::string_view run);
  // PutRun for most runs: they end before the row does, and nothing is
  // held for libvterm nor unknown of its wait to wrap.
  void PutRunInRow(std::string_view run) {
    Screen& screen = Active();
    auto n = static_cast<int>(run.size());
    if (!phantom_known || phantom || run_begin_ != run_end_ || cursor_col + n >= screen.cols()) {
      PutRun(run);
      return;
    }
    PutInRow(screen, run);
    RunWritten();
  }
  // ASCII that fits in the cursor's row, from the cursor on: the cursor
  // moves past it, and its last character is the one written last.
  void PutInRow(Screen& screen, std::string_view run) {
    auto n = static_cast<int>(run.size());
    if (cursor_col == 0) Wrapped(cursor_row);
    screen.PutAscii(cursor_row, cursor_col, run, PenNow());
    NoteWrapAfter(cursor_row, cursor_col + n);
    glyph_row = cursor_row;
    glyph_col = cursor_col + n - 1;
    glyph_ch = static_cast<uint8_t>(run.back());
    cursor_col += n;
  }
  // After runs put: single-width characters, and libvterm behind on both.
  void RunWritten() {
    glyph_width = 1;
    repeat_width = 1;
    vterm_glyph_behind = true;
    vterm_cursor_behind = true;
  }
  // Characters that are not ASCII from p on, and one of ASCII followed by
  // combining ones, up to other ASCII or the end: returns where it stopped.
  const char* PutUtf8(const char* p, const char* end);
  // One character of the given width (1 or 2), its bytes for libvterm.
  void PutChar(uint32_t ch, int width, std::string_view bytes);
  void LineFeed();
  // Where the last character went: whether the next one wraps.
  void NoteWrapAfter(int row, int end_col) {
    wrap_row = end_col >= Active().cols() - 1 ? row : -1;
    wrap_scrolls = 0;
  }
  // A scroll of full rows moved the row that waits to wrap, if in [top, bottom).
  void FollowWrap(int top, int bottom, int down) {
    if (wrap_row < top || wrap_row >= bottom) return;
    wrap_row -= down;
    ++wrap_scrolls;
    if (wrap_row < top || wrap_row >= bottom) wrap_row = -1;
  }
  // The character just written at the start of `row` continued the row
  // that waited to wrap.
  void Wrapped(int row) {
    if (wrap_row >= 0 && wrap_row != row && wrap_scrolls <= 1) Active().SetWrapped(wrap_row, true);
    wrap_row = -1;
  }
  // The cursor moved by the program to (row, col): the row that waits to
  // wrap no longer does, unless the cursor stands where the last character
  // left it, as libvterm's cursor callback reads it.
  void CursorMoved(int row, int col) {
    int after = phantom ? glyph_col : glyph_col + glyph_width;
    if (glyph_width == 0 || row != glyph_row || col != std::min(after, Active().cols() - 1)) wrap_row = -1;
  }
  // The CR, LF, VT or FF at control.
  void NewLine(const char* control);
  // Whether modes, character sets and the like let text and cursor moves
  // be done here.
  bool DirectState();
  // Moves the cursor as libvterm's cursor sequences do, into the screen.
  void MoveCursor(int row, int col);
  // Moves the cursor along its row as BS and TAB do.
  void StepCursor(int col);
  // The column a TAB moves the cursor to.
  int NextTab() const;
  // The cursor and erase sequences done here (CUU, CUD, CUF, CUB, CHA,
  // VPA, CUP, HVP, EL and ED in their plain forms); false for libvterm.
  bool MoveOrErase(std::string_view seq);
  void OnSgr(std::string_view params);
  // Whether the cursor waits to wrap, and where, before a restore.
  struct Wait {
    bool waiting = false;
    bool alternate = false;
    int row = 0;
    int col = 0;
  };
  // After libvterm restored the saved cursor (DECRC, 1048 or 1049 reset):
  // what it restored that it does not report. wait: the cursor before
  // libvterm read the restore (Waiting).
  void RestoreCursor(const Wait& wait) {
    Flush();
    VTermPos at;
    vterm_state_get_cursorpos(state, &at);
    if (saved && !*modes.Dec(6) && (at.row != saved_row || at.col != saved_col)) {
      // A resize moved the saved cursor with the text and kept it on the
      // screen (OnResize), as a replay can only save it; libvterm kept it
      // where it was.
      // On a row of double size a cursor sequence stops at the columns the
      // row shows, where a restore does not: the row is of normal size
      // while the cursor goes past them.
      LineSize size = saved_row < Active().rows() ? Active().row(saved_row).line_size : LineSize::kNormal;
      bool past = size != LineSize::kNormal && saved_col >= ShownColumns(size, Active().cols());
      if (past) Input(fmt::format("\x1b[{};1H\x1b#5", saved_row + 1));
      Input(fmt::format("\x1b[{};{}H", saved_row + 1, saved_col + 1));
      if (past) Input(size == LineSize::kDoubleWidth ? "\x1b#6" : size == LineSize::kDoubleTop ? "\x1b#3" : "\x1b#4");
      // libvterm waits on to wrap through a restore that leaves the
      // cursor where it was, which this one then does.
      if (wait.waiting && wait.alternate == alternate_shown && wait.row == saved_row && wait.col == saved_col) {
        WaitAgain();
      }
    } else if (saved && (cursor_row >= primary.rows() || cursor_col >= primary.cols())) {
      // libvterm restores a cursor saved before the screen shrank as it
      // was, off the screen; any cursor sequence brings it back to the
      // edge (this one sets the insert mode as it is).
      Input(modes.insert ? "\x1b[4h" : "\x1b[4l");
    }
    // Leaving the alternate screen brings it back already, unreported.
    vterm_state_get_cursorpos(state, &at);
    if (at.row != cursor_row || at.col != cursor_col) OnMoveCursor(at, at, 1, this);
    pen = saved_pen;
    modes.cursor_shape = saved_shape;
    modes.SetDec(25, saved_visible);
    modes.SetDec(12, saved_blink);
  }
  Wait Waiting() {
    Flush();
    return Wait{phantom && phantom_wraps && *modes.Dec(7), alternate_shown, cursor_row, cursor_col};
  }
  // Writes the cell under the cursor, on the last column, again through
  // libvterm, which then waits to wrap after it; the cell is put back as
  // it was, written without insert mode. Not where the modes would write
  // it elsewhere or as another character.
  void WaitAgain() {
    Screen& screen = Active();
    if (cursor_col != screen.cols() - 1 || cursor_row >= screen.rows() || margins_seen || single_shift ||
        modes.charsets[modes.shift & 3] != 'B' || screen.row(cursor_row).line_size != LineSize::kNormal) {
      return;
    }
    Cell cell = screen.At(cursor_row, cursor_col);
    if (cell.ch == kWideTail || cell.wide() || (cell.ch != kBlank && Width(cell.ch) != 1)) return;
    std::u32string chars(1, cell.ch);
    if (cell.combining()) chars += screen.View(cursor_row).MarksAt(cursor_col);
    std::string bytes;
    for (char32_t c : chars) strfmt::AppendRune(bytes, c == kBlank ? U' ' : c);
    Input(modes.insert ? "\x1b[4l" + bytes + "\x1b[4h" : bytes);
    chars.push_back(0);
    screen.Put(cursor_row, cursor_col, reinterpret_cast<const uint32_t*>(chars.data()), 1, cell.pen());
  }
  void OnEscape(std::string_view seq);
  void OnControl(std::string_view seq);
  void OnString(std::string_view seq);
  void OnOsc(std::string_view body);
  // Answers the colour queries in an OSC 4, 10, 11 or 12 (kView), applying
  // the changes between them in order; false when it asks nothing.
  bool AnswerColors(int number, std::string_view rest);
  bool Host() const { return opts.answers == Answers::kHost; }
  // The cursor's row as reports give it: from the region's top in origin
  // mode, 1-based.
  int ReportRow() const {
    int row = cursor_row;
    if (*modes.Dec(6) && modes.scroll_top > 0) row -= modes.scroll_top - 1;
    return row + 1;
  }
  // Returns whether libvterm restores the saved cursor on it.
  bool SetMode(const Control& c, bool on);
  void SetTab(bool on);
  void SaveCursor() {
    Flush();
    saved = true;
    saved_row = cursor_row;
    saved_col = cursor_col;
    saved_pen = pen;
    saved_shape = modes.cursor_shape;
    saved_visible = *modes.Dec(25);
    saved_blink = *modes.Dec(12);
  }
  std::vector<int>& KittyStack() { return alternate_shown ? modes.kitty_alternate : modes.kitty_primary; }
  void ResetTrackers() {
    modes = Modes{};
    colors = ColorOverrides{};
  }

  static Impl* Self(void* user) { return static_cast<Impl*>(user); }
  static void OnOutput(const char* s, size_t len, void* user);
  static int OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user);
  static int OnMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
  static int OnScrollRect(VTermRect rect, int downward, int rightward, void* user);
  static int OnMoveRect(VTermRect dest, VTermRect src, void* user);
  static int OnErase(VTermRect rect, int selective, void* user);
  static int OnInitPen(void* user);
  static int OnSetPenAttr(VTermAttr attr, VTermValue* val, void* user);
  static int OnSetTermProp(VTermProp prop, VTermValue* val, void* user);
  static int OnBell(void* user);
  static int OnResize(int rows, int cols, VTermPos* delta, void* user);
  static int OnSetLineInfo(int row, const VTermLineInfo* info, const VTermLineInfo* old, void* user);

  // Pens are compacted when the table reaches this, twice the pens kept.
  static constexpr size_t kMinCompactAt = 4096;
  size_t compact_at_ = kMinCompactAt;
  Pen interned_pen_;
  PenId interned_id_ = 0;
  std::array<SgrMemo, 256> sgr_memo_;

  // The last byte given to libvterm was not ASCII: its decoder may hold
  // state that the text after it changes.
  bool high_last_ = false;
  const char* run_begin_ = nullptr;
  const char* run_end_ = nullptr;
};

// libvterm callbacks: they only change our own state and record events.

void Terminal::Impl::OnOutput(const char* s, size_t len, void* user) {
  Impl* t = Self(user);
  if (t->input) {
    t->input->append(s, len);
    return;
  }
  t->Reply(std::string(s, len));
}

int Terminal::Impl::OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
  Impl* t = Self(user);
  if (t->syncing) return 1;
  if (!t->aligning) t->repeat_width = info->width;
  Screen& screen = t->Active();
  if (pos.row < 0 || pos.row >= screen.rows() || pos.col < 0 || pos.col >= screen.cols()) return 1;
  // Nothing but a wrap puts the next character at a row's start without
  // the cursor being moved in between; a stray mark that wrapped counts,
  // as libvterm tells of the move only once the whole write is read.
  if (pos.col == 0 && !t->aligning) t->Wrapped(pos.row);
  // A combining character with nothing to combine with comes as a glyph of
  // no width that the cursor does not pass; such a stray mark is dropped.
  // A C1 code point taken as text comes with a width of -1 and moves the
  // cursor back a column, a move libvterm does not report within a write:
  // no row waits to wrap after it.
  if (info->width < 0) t->wrap_row = -1;
  if (info->width <= 0) return 1;
  int width = info->width > 1 ? 2 : 1;
  screen.Put(pos.row, pos.col, info->chars, width, t->PenNow());
  // DECALN's fill leaves the wait to wrap and the character to join to
  // as they were.
  if (t->aligning) return 1;
  // Without autowrap libvterm does not wait to wrap.
  t->phantom = pos.col + width >= ShownColumns(screen.row(pos.row).line_size, screen.cols());
  t->phantom_wraps = *t->modes.Dec(7);
  t->phantom_known = false;
  t->glyph_row = pos.row;
  t->glyph_col = pos.col;
  t->glyph_width = width;
  t->glyph_ch = info->chars[0];
  t->NoteWrapAfter(pos.row, pos.col + width);
  return 1;
}

int Terminal::Impl::OnMoveCursor(VTermPos pos, VTermPos, int, void* user) {
  Impl* t = Self(user);
  if (t->syncing) return 1;
  t->cursor_row = pos.row;
  t->cursor_col = pos.col;
  // Where libvterm leaves the cursor after a character filled the last
  // column: on that character.
  if (pos.row != t->glyph_row || pos.col != t->glyph_col) t->phantom = false;
  t->CursorMoved(pos.row, pos.col);
  return 1;
}

int Terminal::Impl::OnScrollRect(VTermRect rect, int downward, int rightward, void* user) {
  Impl* t = Self(user);
  Scrollback* sb = t->alternate_shown ? nullptr : &t->scrollback;
  if (rect.start_col == 0 && rect.end_col >= t->Active().cols() && rightward == 0) {
    t->FollowWrap(rect.start_row, rect.end_row, downward);
  } else if (t->wrap_row >= rect.start_row && t->wrap_row < rect.end_row) {
    t->wrap_row = -1;
  }
  t->Active().Scroll(rect.start_row, rect.end_row, rect.start_col, rect.end_col, downward, rightward, t->PenNow(), sb);
  if (rect.start_col == 0 && rect.end_col == t->Active().cols() && rightward == 0) {
    t->SyncLineSizes(rect.start_row, rect.end_row);
  }
  return 1;
}

int Terminal::Impl::OnMoveRect(VTermRect dest, VTermRect src, void* user) {
  Self(user)->Active().Move(dest.start_row, dest.start_col, src.start_row, src.end_row, src.start_col, src.end_col);
  return 1;
}

int Terminal::Impl::OnErase(VTermRect rect, int, void* user) {
  Impl* t = Self(user);
  t->Active().Erase(rect.start_row, rect.end_row, rect.start_col, rect.end_col, t->PenNow());
  return 1;
}

int Terminal::Impl::OnInitPen(void* user) {
  if (Self(user)->pen_from_vterm) Self(user)->pen = Pen{};
  return 1;
}

int Terminal::Impl::OnSetPenAttr(VTermAttr attr, VTermValue* val, void* user) {
  if (!Self(user)->pen_from_vterm) return 1;
  Pen& pen = Self(user)->pen;
  switch (attr) {
    case VTERM_ATTR_BOLD: SetAttr(&pen, kBold, val->boolean); break;
    case VTERM_ATTR_ITALIC: SetAttr(&pen, kItalic, val->boolean); break;
    case VTERM_ATTR_BLINK: SetAttr(&pen, kBlink, val->boolean); break;
    case VTERM_ATTR_REVERSE: SetAttr(&pen, kReverse, val->boolean); break;
    case VTERM_ATTR_STRIKE: SetAttr(&pen, kStrike, val->boolean); break;
    case VTERM_ATTR_UNDERLINE:
      pen.attrs = static_cast<uint16_t>((pen.attrs & ~kUnderlineMask) | ((val->number & 3) << kUnderlineShift));
      break;
    case VTERM_ATTR_FONT:
      pen.attrs = static_cast<uint16_t>((pen.attrs & ~kFontMask) | ((val->number & 15) << kFontShift));
      break;
    case VTERM_ATTR_FOREGROUND: pen.fg = ToColor(val->color, true); break;
    case VTERM_ATTR_BACKGROUND: pen.bg = ToColor(val->color, false); break;
    default: break;
  }
  return 1;
}

int Terminal::Impl::OnSetTermProp(VTermProp prop, VTermValue* val, void* user) {
  Impl* t = Self(user);
  if (prop == VTERM_PROP_ALTSCREEN) {
    bool on = val->boolean != 0;
    if (on && !t->alternate_shown) {
      t->primary_cursor_row = t->cursor_row;
      t->primary_cursor_col = t->cursor_col;
      if (!t->alternate || t->alternate->rows() != t->primary.rows() || t->alternate->cols() != t->primary.cols()) {
        t->alternate.emplace(t->primary.rows(), t->primary.cols(), &t->pens);
      } else {
        t->alternate->Clear(0);
      }
      t->alternate_shown = true;
      t->modes.alt_screen = t->alt_request;
    } else if (!on && t->alternate_shown) {
      t->alternate_shown = false;
      t->modes.alt_screen = 0;
    }
    // libvterm keeps the character a combining one joins to, now on the
    // other screen.
    t->phantom = false;
    t->wrap_row = -1;
    t->SyncLineSizes(0, t->Active().rows());
  }
  return 1;
}

int Terminal::Impl::OnBell(void* user) {
  Self(user)->events.push_back(Event{Event::kBell, {}, {}});
  return 1;
}

int Terminal::Impl::OnResize(int rows, int cols, VTermPos* delta, void* user) {
  Impl* t = Self(user);
  // Rows lost at the bottom are blank ones below the cursor first, then
  // rows from the top, which go to scrollback.
  int old_rows = t->primary.rows();
  int old_cols = t->primary.cols();
  int drop_top = 0;
  if (rows < old_rows) {
    int cursor = t->alternate_shown ? t->primary_cursor_row : t->cursor_row;
    int blank_below = 0;
    for (int r = old_rows - 1; r > cursor && t->primary.row(r).UsedCells() == 0; --r) ++blank_below;
    // Never the cursor's row: libvterm would move the cursor above the screen.
    drop_top = std::min(std::max(0, old_rows - rows - blank_below), cursor);
  }
  t->primary.Resize(rows, cols, drop_top, &t->scrollback);
  if (t->alternate) t->alternate->Resize(rows, cols, 0, nullptr);
  if (t->alternate_shown) {
    t->primary_cursor_row = std::clamp(t->primary_cursor_row - drop_top, 0, rows - 1);
    t->primary_cursor_col = std::min(t->primary_cursor_col, cols - 1);
  } else {
    delta->row -= drop_top;
  }
  if (t->saved) {
    // The saved cursor moves with the text of the primary screen and stays
    // on the screen, as it comes back in a replay (RestoreCursor).
    if (!t->alternate_shown) t->saved_row -= drop_top;
    t->saved_row = std::clamp(t->saved_row, 0, rows - 1);
    t->saved_col = std::clamp(t->saved_col, 0, cols - 1);
  }
  if (t->modes.custom_tabs) {
    // libvterm keeps the stops that remain and puts new columns' at every 8.
    auto& stops = t->modes.tab_stops;
    while (!stops.empty() && stops.back() >= cols) stops.pop_back();
    for (int c = old_cols; c < cols; ++c) {
      if (c % 8 == 0) stops.push_back(c);
    }
  }
  // libvterm brings a right margin past the new last column back to it,
  // and keeps it there when the screen grows again.
  if (t->modes.margin_right > cols) t->modes.margin_right = cols;
  if (t->modes.scroll_bottom > rows || t->modes.scroll_top > rows) {
    t->modes.scroll_top = 0;
    t->modes.scroll_bottom = 0;
  }
  // libvterm keeps waiting to wrap only where the cursor is on the new
  // last column (that of a character that filled the row, or the first
  // of a two-column one that a narrower screen cuts) and the rows do not
  // shrink (Resize then moves the cursor, which ends the wait); it moves
  // a cursor left of that column on, and one past it back, not waiting.
  // It keeps the character a combining one joins to where it was, in
  // every case. The next character goes through libvterm all the same.
  if (t->cursor_col != cols - 1 || rows < old_rows) t->phantom = false;
  t->phantom_known = false;
  t->wrap_row = -1;
  return 1;
}

int Terminal::Impl::OnSetLineInfo(int row, const VTermLineInfo* info, const VTermLineInfo*, void* user) {
  Screen& screen = Self(user)->Active();
  if (row < 0 || row >= screen.rows()) return 1;
  LineSize size = !info->doublewidth          ? LineSize::kNormal
                  : info->doubleheight == 1   ? LineSize::kDoubleTop
                  : info->doubleheight == 2   ? LineSize::kDoubleBottom
                                              : LineSize::kDoubleWidth;
  if (size != LineSize::kNormal) Self(user)->line_sizes_seen = true;
  screen.SetLineSize(row, size);
  return 1;
}

PenId Terminal::Impl::InternPen() {
  if (pens.size() >= compact_at_) CompactPens();
  interned_pen_ = pen;
  interned_id_ = pens.Intern(pen);
  return interned_id_;
}

void Terminal::Impl::CompactPens() {
  std::vector<bool> live(pens.size());
  primary.MarkPens(&live);
  if (alternate) alternate->MarkPens(&live);
  scrollback.MarkPens(&live);
  std::vector<PenId> map = pens.Compact(live);
  primary.RemapPens(map);
  if (alternate) alternate->RemapPens(map);
  scrollback.RemapPens(map);
  interned_pen_ = Pen{};
  interned_id_ = 0;
  sgr_memo_.fill(SgrMemo{});
  compact_at_ = std::max(kMinCompactAt, pens.size() * 2);
}

bool Terminal::Impl::PlainSgrAnew(std::string_view params, SgrMemo* memo) {
  PenId from = interned_id_;
  if (!ApplyPlainSgr(params, &pen)) return false;
  uint64_t generation = pens.generation();
  PenId to = PenNow();
  // Numbers given again leave nothing to remember by.
  if (pens.generation() == generation) *memo = SgrMemo{SgrWord(params), from, to};
  return true;
}

void Terminal::Impl::SyncLineSizes(int top, int bottom) {
  if (!line_sizes_seen) return;
  const Screen& screen = Active();
  for (int r = std::max(top, 0); r < bottom && r < screen.rows(); ++r) {
    LineSize size = screen.row(r).line_size;
    // There is no call to set them: written where libvterm keeps them.
    auto* info = const_cast<VTermLineInfo*>(vterm_state_get_lineinfo(state, r));
    info->doublewidth = size != LineSize::kNormal;
    info->doubleheight = size == LineSize::kDoubleTop ? 1 : size == LineSize::kDoubleBottom ? 2 : 0;
  }
}

// The scanner's tokens.

void Terminal::Impl::Pass(std::string_view bytes) {
  // A run grows up to a piece, so that only a long text is ever cut.
  if (bytes.data() == run_end_ && static_cast<size_t>(run_end_ - run_begin_) + bytes.size() <= kInputPiece) {
    run_end_ += bytes.size();
    return;
  }
  Flush();
  run_begin_ = bytes.data();
  run_end_ = run_begin_ + bytes.size();
}

void Terminal::Impl::FlushRun() {
  std::string_view run(run_begin_, static_cast<size_t>(run_end_ - run_begin_));
  run_begin_ = run_end_ = nullptr;
  Input(run);
}

void Terminal::Impl::Input(std::string_view bytes) {
  Sync();
  phantom_known = false;
  if (!bytes.empty()) high_last_ = static_cast<uint8_t>(bytes.back()) >= 0x80;
  while (bytes.size() > kInputPiece) {
    size_t cut = kInputPiece;
    while (cut > kInputPiece - 3 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80) --cut;
    vterm_input_write(vt, bytes.data(), cut);
    bytes.remove_prefix(cut);
  }
  vterm_input_write(vt, bytes.data(), bytes.size());
}

void Terminal::Impl::SyncPen() {
  // Written through libvterm too, so that the sequence moves the cursor
  // alike (into the scroll region in origin mode).
  Pen known = pen;
  known.attrs &= static_cast<uint16_t>(~kOwnAttrs);
  known.underline = Color{};
  std::string sgr;
  AppendSetPen(known, &sgr);
  Write(sgr);
}

void Terminal::Impl::Sync() {
  if (!vterm_glyph_behind && !vterm_cursor_behind) return;
  syncing = true;
  char buf[48];
  if (vterm_glyph_behind) {
    // The character again where it was written: libvterm then joins a
    // combining mark to it, repeats it and waits to wrap after it as it
    // would have. The screen already has it.
    std::string glyph = fmt::format("\x1b[{};{}H", glyph_row + 1, glyph_col + 1);
    strfmt::AppendRune(glyph, glyph_ch);
    vterm_input_write(vt, glyph.data(), glyph.size());
  }
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  // A cursor sequence also ends libvterm's wait to wrap where it stays.
  if (pos.row != cursor_row || pos.col != cursor_col || (vterm_cursor_behind && !phantom)) {
    char* end = fmt::format_to(buf, "\x1b[{};{}H", cursor_row + 1, cursor_col + 1);
    vterm_input_write(vt, buf, static_cast<size_t>(end - buf));
  }
  syncing = false;
  vterm_glyph_behind = vterm_cursor_behind = false;
}

void Terminal::Impl::Feed(std::string_view output) {
  while (!output.empty()) {
    output.remove_prefix(FeedPlain(output));
    if (output.empty()) break;
    // The scanner takes what the loop above does not, up to the end of
    // the line: it may cut its input anywhere.
    size_t line = output.find('\n', 1);
    size_t take = line == std::string_view::npos ? output.size() : line + 1;
    FeedTokens(output.substr(0, take));
    output.remove_prefix(take);
  }
  Flush();
}

void Terminal::Impl::FeedTokens(std::string_view output) {
  tokens.clear();
  scanner.Scan(output, &tokens);
  for (const Token& token : tokens) {
    switch (token.kind) {
      case Token::kText: OnText(token.bytes); break;
      case Token::kEscape:
        OnEscape(token.bytes);
        text_state_changed = true;
        break;
      case Token::kControl:
        // Most control sequences are SGR: read at once when libvterm need
        // not see them.
        if (opts.direct_text && token.bytes.back() == 'm' && token.bytes[1] == '[') {
          Flush();  // the cursor as libvterm left it
          if (!VtermMovesCursorOnControl()) {
            std::string_view params = token.bytes.substr(2, token.bytes.size() - 3);
            if (PlainSgr(params, SgrWord(params))) break;
            SgrParams ps;
            if (ParseSgr(params, &ps) && !ps.huge) {
              ApplySgr(ps, &pen);
              break;
            }
          }
        }
        if (opts.direct_text && token.bytes[1] == '[' && MoveOrErase(token.bytes)) break;
        OnControl(token.bytes);
        text_state_changed = true;
        break;
      case Token::kString:
        OnString(token.bytes);
        text_state_changed = true;
        break;
    }
  }
}

void Terminal::Impl::OnText(std::string_view text) {
  auto [high, shifts] = Classify(text);
  const void* so = nullptr;
  const void* si = nullptr;
  if (shifts) {
    // Only the last shift in the text counts.
    so = memrchr(text.data(), 0x0e, text.size());
    si = memrchr(text.data(), 0x0f, text.size());
    if (so != nullptr || si != nullptr) {
      modes.shift = reinterpret_cast<uintptr_t>(so) > reinterpret_cast<uintptr_t>(si) ? 1 : 0;
      text_state_changed = true;
    }
  }
  // Where text lands other than one column each from the cursor on,
  // wrapping at the row's end, libvterm places it. In origin mode it moves
  // a cursor left above or below the scroll region into it; after a byte
  // that is not ASCII its decoder may still hold state.
  bool direct = DirectState() && !single_shift && so == nullptr && si == nullptr &&
                !(high && charset_designated && HasMark(text));
  if (direct) {
    // Where the text before, still unread by libvterm, leaves the cursor
    // and its decoder: a control inside an unfinished sequence comes
    // between that text and the sequence. A two-column character does not
    // fit a row of one.
    Flush();
    direct = !high_last_ && CursorOnScreen() && (!high || Active().cols() > 1);
  }
  single_shift = false;
  if (direct) {
    PutText(text);
  } else {
    PassText(text);
  }
}

void Terminal::Impl::PassText(std::string_view text) {
  // libvterm reports no cursor move for a line feed at the bottom row,
  // which scrolls as a wrap there does: each line feed is read on its own
  // and ends the line that waited to wrap, as on the direct path.
  while (!text.empty()) {
    size_t line = text.find_first_of("\n\v\f");
    std::string_view piece = text.substr(0, line == std::string_view::npos ? text.size() : line + 1);
    if (std::optional<std::string> fixed = CompleteUtf8(piece)) {
      Flush();
      Input(*fixed);
    } else {
      Pass(piece);
    }
    text.remove_prefix(piece.size());
    if (line != std::string_view::npos) {
      Flush();
      wrap_row = -1;
    }
  }
}

void Terminal::Impl::PutText(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    p = PrintableEnd(p, end);
    // The last character may have combining ones after it.
    bool high = p < end && static_cast<uint8_t>(*p) >= 0x80;
    if (high && p > run && IsMark(p, end)) --p;
    if (p > run) PutRun(std::string_view(run, static_cast<size_t>(p - run)));
    if (p == end) break;
    if (high) {
      p = PutUtf8(p, end);
      continue;
    }
    if (*p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') {
      NewLine(p++);
      continue;
    }
    if (*p == '\b' || *p == '\t') {
      Flush();
      // libvterm moves a cursor it left off the screen its own way.
      if (CursorOnScreen()) {
        StepCursor(*p == '\b' ? cursor_col - 1 : NextTab());
      } else {
        Pass(std::string_view(p, 1));
      }
      ++p;
      continue;
    }
    const char* other = p;
    while (p < end && ((*p >= 0 && *p < 0x20) || *p == 0x7f) && *p != '\r' && *p != '\n' && *p != '\v' &&
           *p != '\f' && *p != '\b' && *p != '\t') {
      ++p;
    }
    Pass(std::string_view(other, static_cast<size_t>(p - other)));
  }
}

void Terminal::Impl::PutRun(std::string_view run) {
  Flush();  // the cursor and pen as the text before left them
  if (!phantom_known) {
    // libvterm wraps before it or not, as it knows; with autowrap on it
    // then waits to wrap exactly when the character filled the row.
    Input(run.substr(0, 1));
    run.remove_prefix(1);
    phantom_known = true;
    if (run.empty()) return;
  }
  // What libvterm has just read may have left the cursor off the screen
  // (a C1 code point taken as text): it places the rest.
  if (!CursorOnScreen()) {
    Input(run);
    return;
  }
  Screen& screen = Active();
  int cols = screen.cols();
  while (!run.empty()) {
    if (phantom) {
      LineFeed();
      cursor_col = 0;
      phantom = false;
    }
    size_t n = std::min(run.size(), static_cast<size_t>(cols - cursor_col));
    PutInRow(screen, run.substr(0, n));
    if (cursor_col >= cols) {
      cursor_col = cols - 1;
      phantom = true;
      phantom_wraps = true;
    }
    run.remove_prefix(n);
  }
  RunWritten();
  phantom_known = true;
}

const char* Terminal::Impl::PutUtf8(const char* p, const char* end) {
  uint32_t ch = 0;
  size_t size = DecodeText(p, end, &ch);
  int width = size > 0 ? Width(ch) : 0;
  while (p < end) {
    // Bytes that are no character, and C1 controls, libvterm reads as it
    // will, with the rest of the text.
    if (size == 0) {
      PassText(std::string_view(p, static_cast<size_t>(end - p)));
      return end;
    }
    const char* marks = p + size;
    const char* q = marks;
    uint32_t next = 0;
    size_t next_size = 0;
    int next_width = 1;
    while (q < end) {
      next_size = DecodeText(q, end, &next);
      if (next_size == 0 || next < 0x80) break;
      next_width = Width(next);
      if (next_width != 0) break;
      q += next_size;
    }
    if (q > marks || width == 0) {
      // A character with combining ones goes to libvterm whole: it joins
      // them only within one write when the row is full. A combining one
      // alone it joins to the character before, which it is given again.
      Pass(std::string_view(p, static_cast<size_t>(q - p)));
    } else if (ch < 0x80) {
      break;  // ASCII: the runs take it
    } else {
      PutChar(ch, width, std::string_view(p, size));
    }
    p = q;
    ch = next;
    size = next_size;
    width = next_width;
    if (p < end && ch < 0x80) break;
  }
  return p;
}

void Terminal::Impl::PutChar(uint32_t ch, int width, std::string_view bytes) {
  Flush();
  if (!phantom_known || !CursorOnScreen()) {
    // As for the first character of a run.
    Input(bytes);
    phantom_known = true;
    high_last_ = false;  // a whole character leaves libvterm's decoder clear
    return;
  }
  Screen& screen = Active();
  int cols = screen.cols();
  if (phantom || cursor_col + width > cols) {
    LineFeed();
    cursor_col = 0;
    phantom = false;
  }
  if (cursor_col == 0) Wrapped(cursor_row);
  const uint32_t chars[2] = {ch, 0};
  screen.Put(cursor_row, cursor_col, chars, width, PenNow());
  NoteWrapAfter(cursor_row, cursor_col + width);
  glyph_row = cursor_row;
  glyph_col = cursor_col;
  glyph_ch = ch;
  glyph_width = width;
  repeat_width = width;
  if (cursor_col + width >= cols) {
    phantom = true;
    phantom_wraps = true;
  } else {
    cursor_col += width;
  }
  vterm_glyph_behind = true;
  vterm_cursor_behind = true;
}

bool Terminal::Impl::DirectState() {
  if (text_state_changed) {
    text_state_changed = false;
    direct_text_state = opts.direct_text && !reading_differs && !modes.insert && !margins_seen &&
                        !line_sizes_seen && modes.charsets[modes.shift & 3] == 'B' && !*modes.Dec(6) &&
                        *modes.Dec(7);
  }
  return direct_text_state;
}

void Terminal::Impl::MoveCursor(int row, int col) {
  const Screen& screen = Active();
  row = std::clamp(row, 0, screen.rows() - 1);
  col = std::clamp(col, 0, screen.cols() - 1);
  if (row != cursor_row || col != cursor_col) {
    if (row != glyph_row || col != glyph_col) phantom = false;
    CursorMoved(row, col);
  }
  cursor_row = row;
  cursor_col = col;
  // libvterm ends the wait to wrap on these even where the cursor stays.
  phantom = false;
  phantom_known = true;
  vterm_cursor_behind = true;
}

void Terminal::Impl::StepCursor(int col) {
  col = std::clamp(col, 0, Active().cols() - 1);
  // Only a move ends the wait to wrap.
  if (col == cursor_col) return;
  if (cursor_row != glyph_row || col != glyph_col) phantom = false;
  CursorMoved(cursor_row, col);
  cursor_col = col;
  phantom = false;
  phantom_known = true;
  vterm_cursor_behind = true;
}

int Terminal::Impl::NextTab() const {
  int last = Active().cols() - 1;
  int col = cursor_col;
  if (!modes.custom_tabs) return std::min(last, (col / 8 + 1) * 8);
  auto at = std::upper_bound(modes.tab_stops.begin(), modes.tab_stops.end(), col);
  return at == modes.tab_stops.end() ? std::max(col, last) : std::min(*at, last);
}

bool Terminal::Impl::MoveOrErase(std::string_view seq) {
  char final = seq.back();
  if (std::string_view("ABCDGHJKdf").find(final) == std::string_view::npos) return false;
  Flush();  // the cursor as libvterm left it
  // What libvterm holds for the next character (a single shift, part of a
  // UTF-8 one) a sequence it reads may end.
  if (!DirectState() || VtermMovesCursorOnControl() || single_shift || high_last_) return false;
  // One or two numbers of at most four digits, as most programs write them.
  int args[2] = {-1, -1};
  int n = 0;
  int digits = 0;
  for (char ch : seq.substr(2, seq.size() - 3)) {
    if (ch >= '0' && ch <= '9') {
      if (++digits > 4) return false;
      args[n] = (digits == 1 ? 0 : args[n] * 10) + (ch - '0');
    } else if (ch == ';' && n == 0) {
      n = 1;
      digits = 0;
    } else {
      return false;
    }
  }
  if (n == 1 && final != 'H' && final != 'f') return false;
  auto count = [](int arg) { return arg <= 0 ? 1 : arg; };
  auto or_default = [](int arg) { return arg < 0 ? 1 : arg; };
  int row = cursor_row;
  int col = cursor_col;
  switch (final) {
    case 'A': MoveCursor(row - count(args[0]), col); return true;
    case 'B': MoveCursor(row + count(args[0]), col); return true;
    case 'C': MoveCursor(row, col + count(args[0])); return true;
    case 'D': MoveCursor(row, col - count(args[0])); return true;
    case 'G': MoveCursor(row, or_default(args[0]) - 1); return true;
    case 'd': MoveCursor(or_default(args[0]) - 1, col); return true;
    case 'H':
    case 'f': MoveCursor(or_default(args[0]) - 1, or_default(args[1]) - 1); return true;
    default: break;
  }
  // Erasing leaves the cursor and any wait to wrap as they are.
  if (args[0] > 2) return false;
  Screen& screen = Active();
  int rows = screen.rows();
  int cols = screen.cols();
  int mode = std::max(args[0], 0);
  PenId pen = PenNow();
  if (final == 'K') {
    if (mode == 0) screen.Erase(row, row + 1, col, cols, pen);
    if (mode == 1) screen.Erase(row, row + 1, 0, col + 1, pen);
    if (mode == 2) screen.Erase(row, row + 1, 0, cols, pen);
    return true;
  }
  if (mode == 0) {
    screen.Erase(row, row + 1, col, cols, pen);
    screen.Erase(row + 1, rows, 0, cols, pen);
  } else if (mode == 1) {
    screen.Erase(0, row, 0, cols, pen);
    screen.Erase(row, row + 1, 0, col + 1, pen);
  } else {
    screen.Erase(0, rows, 0, cols, pen);
  }
  return true;
}

void Terminal::Impl::NewLine(const char* control) {
  Flush();
  // libvterm moves a cursor it left off the screen its own way.
  if (!CursorOnScreen()) {
    Pass(std::string_view(control, 1));
    if (*control != '\r') {
      Flush();
      wrap_row = -1;
    }
    return;
  }
  int row = cursor_row;
  int col = cursor_col;
  if (*control == '\r') {
    cursor_col = 0;
  } else {
    LineFeed();
    wrap_row = -1;  // a line break ends the line, however the cursor moved
    if (modes.newline) cursor_col = 0;
  }
  // libvterm ends the wait to wrap only when the cursor moves.
  if (row != cursor_row || col != cursor_col) {
    phantom = false;
    wrap_row = -1;
    vterm_cursor_behind = true;
  }
}

size_t Terminal::Impl::FeedPlain(std::string_view output) {
  Flush();
  if (!opts.direct_text || !scanner.Pending().empty() || !scanner.Replayable() || !DirectState() || single_shift ||
      high_last_ || !CursorOnScreen()) {
    return 0;
  }
  const char* begin = output.data();
  const char* end = begin + output.size();
  const char* p = begin;
  while (p < end) {
    const char* run = p;
    p = PrintableEnd(p, end);
    if (p < end && static_cast<uint8_t>(*p) >= 0x80) {
      // The last character may have combining ones after it: the text goes
      // the long way from it.
      if (p > run) --p;
      if (p > run) PutRun(std::string_view(run, static_cast<size_t>(p - run)));
      break;
    }
    if (p > run) PutRunInRow(std::string_view(run, static_cast<size_t>(p - run)));
    if (p == end) break;
    if (*p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') {
      NewLine(p++);
      continue;
    }
    if (*p != '\x1b' || end - p < 3 || p[1] != '[') break;
    // The parameters gathered as SgrWord does on the way.
    const char* final = p + 2;
    uint64_t word = 0;
    for (unsigned shift = 0; final < end && ((*final >= '0' && *final <= '9') || *final == ';'); shift += 8) {
      if (shift < 64) word |= uint64_t{static_cast<uint8_t>(*final)} << shift;
      ++final;
    }
    if (final == end || *final != 'm' ||
        !PlainSgr(std::string_view(p + 2, static_cast<size_t>(final - p - 2)), word)) {
      break;
    }
    p = final + 1;
  }
  return static_cast<size_t>(p - begin);
}

void Terminal::Impl::LineFeed() {
  Screen& screen = Active();
  int bottom = modes.scroll_bottom > 0 ? modes.scroll_bottom : screen.rows();
  if (cursor_row == bottom - 1) {
    int top = modes.scroll_top > 0 ? modes.scroll_top - 1 : 0;
    FollowWrap(top, bottom, 1);
    screen.Scroll(top, bottom, 0, screen.cols(), 1, 0, PenNow(), alternate_shown ? nullptr : &scrollback);
  } else if (cursor_row < screen.rows() - 1) {
    ++cursor_row;
  }
}

void Terminal::Impl::OnSgr(std::string_view params) {
  Flush();
  SgrParams ps;
  // Parameters other than digits, ';' and ':', or numbers of more than nine
  // digits, make no SGR that terminals read alike: ignored, as xterm
  // ignores the first. libvterm would read past its parameters on some.
  if (!ParseSgr(params, &ps) || ps.huge) return;
  if (opts.direct_text) {
    ApplySgr(ps, &pen);
    // libvterm's pen is not ours to set here; the sequence is for the
    // cursor's clamp.
    if (VtermMovesCursorOnControl()) Input("\x1b[m");
    return;
  }
  std::string rest;
  if (SplitSgr(ps, &pen, &rest)) {
    Input("\x1b[" + rest + "m");
  } else if (VtermMovesCursorOnControl()) {
    // Nothing for libvterm but the cursor's clamp: the pen it has again.
    Pen known = pen;
    known.attrs &= static_cast<uint16_t>(~kOwnAttrs);
    known.underline = Color{};
    std::string same;
    AppendSetPen(known, &same);
    Input(same);
  }
}

void Terminal::Impl::OnEscape(std::string_view seq) {
  if (seq.size() == 2) {
    switch (seq[1]) {
      case 'c': {
        ResetTrackers();
        charset_designated = false;
        // libvterm resets its pen before it clears the screen.
        Flush();
        pen = Pen{};
        Pass(seq);
        Flush();
        // A full reset shows the primary screen again, as xterm does;
        // libvterm's reset leaves the screens as they are.
        if (alternate_shown) {
          VTermValue off{};
          off.boolean = 0;
          vterm_state_set_termprop(state, VTERM_PROP_ALTSCREEN, &off);
        }
        return;
      }
      case '7': SaveCursor(); break;
      case '8': {
        Wait wait = Waiting();
        Pass(seq);
        RestoreCursor(wait);
        return;
      }
      case 'H': SetTab(true); break;
      case '=': modes.SetDec(66, true); break;
      case '>': modes.SetDec(66, false); break;
      case 'n': modes.shift = 2; break;
      case 'o': modes.shift = 3; break;
      case 'N':
      case 'O': single_shift = true; break;
      default: break;
    }
  } else if (seq == "\x1b#8") {
    Flush();
    aligning = true;
    Write(seq);
    aligning = false;
    return;
  } else if (seq.size() > 2 && std::string_view("[]PX^_").find(seq.back()) != std::string_view::npos) {
    // libvterm starts a control sequence or string on these finals even
    // after intermediates, and reads what follows as its parameters: text
    // and modes as tracked here may differ from its own from then on.
    reading_differs = true;
  } else if (seq.size() == 3) {
    if (seq[1] == '#') line_sizes_seen = true;
    static constexpr std::string_view kDesignators = "()*+";
    size_t g = kDesignators.find(seq[1]);
    // The sets libvterm knows; it ignores others, which leave the set as
    // it was (and a replay can only designate what is in force).
    if (g != std::string_view::npos && (seq[2] == 'B' || seq[2] == 'A' || seq[2] == '0')) {
      modes.charsets[g] = seq[2];
      charset_designated = true;
    }
  }
  Pass(seq);
}

bool Terminal::Impl::SetMode(const Control& c, bool on) {
  bool restores = false;
  std::vector<int> params = FlatParams(c.params, 0);
  // Every DEC mode listed (handed to libvterm one by one), only the first
  // ANSI one, as libvterm reads them.
  size_t count = c.leader == 0 ? std::min<size_t>(params.size(), 1) : params.size();
  for (size_t i = 0; i < count; ++i) {
    int mode = params[i];
    if (c.leader == '?') {
      if (mode == 69 && on) margins_seen = true;
      // Text before it reaches libvterm under the autowrap it was written
      // with, which phantom_wraps reads.
      if (mode == 7) Flush();
      if ((mode == 1048 || mode == 1049) && on) SaveCursor();
      if ((mode == 1048 || mode == 1049) && !on) restores = true;
      if (mode == 47 || mode == 1047 || mode == 1049) {
        Flush();  // an earlier request, still unread by libvterm, keeps its own
        alt_request = mode;
      } else {
        modes.SetDec(mode, on);
      }
    } else if (c.leader == 0) {
      if (mode == 4) modes.insert = on;
      if (mode == 20) modes.newline = on;
    }
  }
  return restores;
}

void Terminal::Impl::SetTab(bool on) {
  Flush();
  if (!modes.custom_tabs) {
    modes.custom_tabs = true;
    modes.tab_stops.clear();
    for (int c = 0; c < primary.cols(); c += 8) modes.tab_stops.push_back(c);
  }
  auto& stops = modes.tab_stops;
  auto at = std::lower_bound(stops.begin(), stops.end(), cursor_col);
  bool present = at != stops.end() && *at == cursor_col;
  if (on && !present) stops.insert(at, cursor_col);
  if (!on && present) stops.erase(at);
}

void Terminal::Impl::OnControl(std::string_view seq) {
  // ESC, intermediates, then [: libvterm's control sequence, none here.
  if (seq[1] != '[') reading_differs = true;
  Control c = ParseControl(seq);
  // A parameter byte after an intermediate, or a private marker after
  // the first byte: malformed, and dropped whole as xterm does (libvterm
  // would end the sequence early and print the rest).
  for (char ch : c.params) {
    if ((ch >= 0x20 && ch <= 0x2f) || (ch >= '<' && ch <= '?')) return;
  }
  size_t separators = 0;
  for (size_t i = 0; i < c.params.size(); ++i) {
    if (c.params[i] != ';' && c.params[i] != ':') continue;
    if (++separators == kMaxParams) {
      // The parameters past the limit are dropped.
      size_t cut = static_cast<size_t>(c.params.data() - seq.data()) + i;
      std::string kept(seq.substr(0, cut));
      kept.append(c.intermediates);
      kept.push_back(c.final);
      Flush();
      OnControl(kept);
      Flush();
      return;
    }
  }
  bool plain = c.intermediates.empty();

  // Queries: answered here, never by libvterm.
  if (plain && c.final == 'c' && (c.leader == 0 || c.leader == '>' || c.leader == '=')) {
    Flush();
    if (Host() && (c.params.empty() || c.params == "0")) {
      Reply(std::string(c.leader == 0 ? kPrimaryAttributes : c.leader == '>' ? kSecondaryAttributes
                                                                              : kTertiaryAttributes));
    }
    return;
  }
  if (plain && c.final == 'n' && (c.leader == 0 || c.leader == '?')) {
    Flush();
    if (Host() && c.leader == 0 && c.params == "5") Reply(std::string(kStatusOk));
    if (Host() && c.leader == 0 && c.params == "6") Reply(CursorReport(ReportRow(), cursor_col + 1));
    if (!Host() && c.leader == '?' && c.params == "6") Reply(fmt::format("\x1b[?{};{};1R", ReportRow(), cursor_col + 1));
    return;
  }
  if (plain && c.final == 'q' && c.leader == '>') {
    Flush();
    if (Host() && (c.params.empty() || c.params == "0")) Reply(VersionReport());
    return;
  }
  if (plain && c.final == 'u' && c.leader != 0) {
    Flush();
    std::vector<int>& stack = KittyStack();
    std::vector<int> p = Params(c.params, 0);
    switch (c.leader) {
      case '?':
        if (Host()) Reply(fmt::format("\x1b[?{}u", stack.empty() ? 0 : stack.back()));
        break;
      case '>':
        if (stack.size() == kKittyStackMax) stack.erase(stack.begin());
        stack.push_back(p.empty() ? 0 : p[0]);
        break;
      case '<': {
        size_t n = static_cast<size_t>(Param(p, 0, 1));
        stack.resize(stack.size() > n ? stack.size() - n : 0);
        break;
      }
      case '=': {
        int flags = p.empty() ? 0 : p[0];
        int how = Param(p, 1, 1);
        if (stack.empty()) stack.push_back(0);
        int& top = stack.back();
        if (how == 1) top = flags;
        if (how == 2) top |= flags;
        if (how == 3) top &= ~flags;
        break;
      }
      default:
        break;
    }
    return;
  }
  if (c.final == 'p' && c.intermediates == "$" && (c.leader == 0 || c.leader == '?')) {
    Flush();
    std::vector<int> p = Params(c.params, 0);
    if (Host() && p.size() == 1) Reply(ModeReport(modes, p[0], c.leader == '?'));
    return;
  }
  if (!Host() && plain && c.final == 't' && c.leader == 0 &&
      (c.params == "14" || c.params == "16" || c.params == "18" || c.params == "19")) {
    Flush();
    int rows = Active().rows();
    int cols = Active().cols();
    const ViewFacts& v = opts.view;
    if (c.params == "14") Reply(fmt::format("\x1b[4;{};{}t", rows * v.cell_height, cols * v.cell_width));
    if (c.params == "16") Reply(fmt::format("\x1b[6;{};{}t", v.cell_height, v.cell_width));
    if (c.params == "18" || c.params == "19") Reply(fmt::format("\x1b[{};{};{}t", c.params[1], rows, cols));
    return;
  }

  if (plain && c.final == 'b' && c.leader == 0) {
    Flush();  // brings repeat_width up to date
    if (repeat_width < 1) return;
  }

  if (plain && c.final == 'm' && c.leader == 0) {
    OnSgr(c.params);
    return;
  }

  // State libvterm keeps but does not report: tracked, then passed on.
  bool restores = false;
  bool soft_reset = false;
  if (plain && (c.final == 'h' || c.final == 'l')) {
    restores = SetMode(c, c.final == 'h');
  } else if (plain && c.final == 'r' && c.leader == 0) {
    // As libvterm reads it: no bottom, or the last row from the first, is
    // to the last row whatever the height; a bottom past the last row is
    // the last row, kept; an explicit 0 for the bottom is no region.
    std::vector<int> p = FlatParams(c.params, -1);
    int rows = primary.rows();
    int top = std::clamp((p.empty() || p[0] < 0 ? 1 : p[0]) - 1, 0, rows);
    int bottom = p.size() < 2 || p[1] < 0 ? -1 : p[1];
    if (top == 0 && bottom == rows) bottom = -1;
    bottom = std::min(bottom, rows);
    if ((bottom < 0 ? rows : bottom) <= top || (top == 0 && bottom < 0)) {
      modes.scroll_top = modes.scroll_bottom = 0;
    } else {
      modes.scroll_top = top + 1;
      modes.scroll_bottom = std::max(bottom, 0);
    }
  } else if (plain && c.final == 's' && c.leader == 0) {
    // As libvterm reads it, with mode 69 set or not: a right margin past
    // the screen is its last column, one before the left margin is none.
    std::vector<int> p = FlatParams(c.params, 0);
    int cols = primary.cols();
    int left = p.empty() || p[0] <= 0 ? 1 : p[0];
    int right = p.size() < 2 || p[1] <= 0 ? 0 : std::min(p[1], cols);
    if ((right != 0 && right < left) || (left == 1 && (right == 0 || right == cols))) {
      modes.margin_left = modes.margin_right = 0;
    } else {
      modes.margin_left = left;
      modes.margin_right = right;
    }
  } else if (plain && c.final == 'g' && c.leader == 0) {
    // As libvterm reads it: the first number, and 5 clears all as 3 does.
    std::vector<int> p = FlatParams(c.params, 0);
    int how = p.empty() ? 0 : p[0];
    if (how == 0) {
      SetTab(false);
    } else if (how == 3 || how == 5) {
      modes.custom_tabs = true;
      modes.tab_stops.clear();
    }
  } else if (c.final == 'q' && c.intermediates == " " && c.leader == 0) {
    std::vector<int> p = Params(c.params, 0);
    int shape = p.empty() ? 0 : p[0];
    if (shape >= 0 && shape <= 6) modes.cursor_shape = shape;
  } else if (c.final == 'p' && c.intermediates == "!" && c.leader == 0) {
    // Soft reset, which libvterm 0.1.4 ignores: what it knows of it is
    // given to it one piece at a time.
    for (int mode : {1, 6, 66}) modes.SetDec(mode, false);
    for (int mode : {7, 25}) modes.SetDec(mode, true);
    modes.insert = false;
    modes.scroll_top = modes.scroll_bottom = 0;
    modes.charsets = {'B', 'B', 'B', 'B'};
    modes.shift = 0;
    soft_reset = true;
  }
  if (soft_reset) {
    Flush();
    pen = Pen{};
    charset_designated = true;
    // The region's reset moves the cursor home; it is put back.
    Input(fmt::format("\x1b[?1l\x1b[?6l\x1b[?7h\x1b[?25h\x1b[4l\x1b>\x1b(B\x1b)B\x1b*B\x1b+B\x0f\x1b[r\x1b[{};{}H\x1b[m",
                      cursor_row + 1, cursor_col + 1));
    return;
  }
  Wait wait = restores ? Waiting() : Wait{};
  if (plain && c.leader == '?' && (c.final == 'h' || c.final == 'l') && c.params.find_first_of(";:") != std::string_view::npos) {
    // libvterm 0.1.4 sets only the first DEC mode of a list: each one
    // goes on its own, as terminals set them all.
    Flush();
    for (int mode : FlatParams(c.params, 0)) Input(fmt::format("\x1b[?{}{}", mode, c.final));
  } else {
    Pass(seq);
  }
  if (restores) RestoreCursor(wait);
  if (plain && c.leader == 0 && std::string_view("ABCDGHdf").find(c.final) != std::string_view::npos) {
    // libvterm ends the wait to wrap on a cursor sequence even where the
    // cursor stays, which it does not report.
    Flush();
    phantom = false;
  }
}

void Terminal::Impl::OnString(std::string_view seq) {
  char kind = seq[1];
  std::string_view body = seq.substr(2);
  bool terminated = true;
  if (body.ends_with("\x1b\\")) {
    body.remove_suffix(2);
  } else if (kind == ']' && body.ends_with('\x07')) {
    body.remove_suffix(1);
  } else {
    terminated = false;
  }
  if (kind == ']') {
    Flush();
    osc_terminator = terminated && seq.back() == '\x07' ? "\x07" : "\x1b\\";
    OnOsc(body);
    return;
  }
  if (kind == 'P') {
    Flush();
    if (!Host()) return;  // settings and capabilities are the host's to answer
    if (body.starts_with("+q")) {
      Reply(CapabilityReport(body.substr(2)));
      return;
    }
    // Of the other strings libvterm acts on settings requests (DECRQSS)
    // only; the rest would just leave parser state behind.
    if (!body.starts_with("$q")) return;
    // libvterm formats a reply for an unknown setting from memory it never
    // set: only the settings it knows go to it, the rest are answered
    // "invalid" here.
    std::string_view setting = body.substr(2);
    if (setting != "m" && setting != "r" && setting != "s" && setting != " q" && setting != "\"q") {
      Reply("\x1bP0$r\x1b\\");
      return;
    }
    if (setting == "m") SyncPen();
    if (terminated) {
      Write(seq);
    } else {
      std::string whole(seq);
      whole += "\x1b\\";
      Write(whole);
    }
  }
  // APC, PM and SOS change nothing here.
}

void Terminal::Impl::OnOsc(std::string_view body) {
  size_t semi = body.find(';');
  std::string_view number_text = body.substr(0, semi);
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);
  int number = -1;
  auto [ptr, ec] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  if (ec != std::errc() || ptr != number_text.data() + number_text.size()) return;
  switch (number) {
    case 0:
    case 2:
      title.assign(rest);
      title_changed = true;
      break;
    case 7:
      cwd.assign(rest);
      break;
    case 9:
      // OSC 9;4 reports progress; every other OSC 9 is a notification.
      if (semi == std::string_view::npos || rest == "4" || rest.starts_with("4;")) break;
      events.push_back(Event{Event::kNotify, {}, std::string(rest)});
      break;
    case 777: {
      if (!rest.starts_with("notify;")) break;
      rest.remove_prefix(7);
      size_t cut = rest.find(';');
      std::string_view heading = rest.substr(0, cut);
      std::string_view text = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      events.push_back(Event{Event::kNotify, std::string(heading), std::string(text)});
      break;
    }
    case 52:
      if (!Host()) events.push_back(Event{Event::kClipboard, std::string(rest), std::string(osc_terminator)});
      break;
    default:
      if (!Host() && AnswerColors(number, rest)) break;
      colors.Apply(number, rest);
      break;
  }
}

bool Terminal::Impl::AnswerColors(int number, std::string_view rest) {
  if ((number != 4 && (number < 10 || number > 12)) || rest.find('?') == std::string_view::npos) return false;
  auto cut = [](std::string_view* s) {
    size_t semi = s->find(';');
    std::string_view part = s->substr(0, semi);
    *s = semi == std::string_view::npos ? std::string_view() : s->substr(semi + 1);
    return part;
  };
  const ViewFacts& v = opts.view;
  if (number == 4) {
    while (!rest.empty()) {
      std::string_view index_text = cut(&rest);
      std::string_view spec = cut(&rest);
      int index = -1;
      auto [ptr, ec] = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
      if (ec != std::errc() || ptr != index_text.data() + index_text.size() || index < 0 || index > 255) continue;
      if (spec == "?") {
        Reply(ColorReport(4, index, colors.palette[index].value_or(v.palette[index]), osc_terminator));
      } else {
        colors.Apply(4, fmt::format("{};{}", index, spec));
      }
    }
    return true;
  }
  // Further colours follow on: OSC 10;?;? asks for the foreground and the
  // background.
  const std::optional<Rgb>* set[3] = {&colors.foreground, &colors.background, &colors.cursor};
  const Rgb* base[3] = {&v.foreground, &v.background, &v.cursor};
  for (int which = number - 10; which < 3 && !rest.empty(); ++which) {
    std::string_view spec = cut(&rest);
    if (spec == "?") {
      Reply(ColorReport(10 + which, -1, set[which]->value_or(*base[which]), osc_terminator));
    } else {
      colors.Apply(10 + which, spec);
    }
  }
  return true;
}

void Terminal::Impl::Dispatch() {
  Scrollback::Fence();  // history as it stands when each call returns
  std::vector<Event> taken = std::move(events);
  events.clear();
  for (const Event& e : taken) {
    switch (e.kind) {
      case Event::kWritePTY:
        if (opts.write_pty) opts.write_pty(e.data);
        break;
      case Event::kBell:
        if (opts.on_bell) opts.on_bell();
        break;
      case Event::kNotify:
        if (opts.on_notify) opts.on_notify(e.data, e.body);
        break;
      case Event::kClipboard:
        if (opts.on_clipboard) opts.on_clipboard(e.data, e.body);
        break;
    }
  }
  if (title_changed) {
    title_changed = false;
    if (opts.on_title) opts.on_title(title);
  }
}

// Terminal.

ViewFacts::ViewFacts() {
  for (int i = 0; i < 256; ++i) palette[i] = DefaultPaletteColor(i);
}

errs::Result<Terminal> Terminal::New(Options opts) {
  if (opts.cols == 0 || opts.rows == 0) return errs::Errorf("vt: invalid size {}x{}", opts.cols, opts.rows);
  if (opts.scrollback_bytes < 0) return errs::Errorf("vt: invalid scrollback size {}", opts.scrollback_bytes);
  return Terminal(std::make_unique<Impl>(std::move(opts)));
}

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;
Terminal::~Terminal() = default;

void Terminal::Write(std::string_view output) {
  if (!impl_) return;
  impl_->CatchUp();
  if (!output.empty()) impl_->Feed(output);
  impl_->Dispatch();
}

void Terminal::Defer(std::string_view output) {
  if (!impl_) return;
  impl_->deferred.append(output);
}

void Terminal::Drain(size_t max_bytes) {
  if (!impl_) return;
  Impl& t = *impl_;
  size_t n = std::min(max_bytes, t.deferred.size() - t.deferred_from);
  if (n == 0) return;
  t.Feed(std::string_view(t.deferred).substr(t.deferred_from, n));
  t.deferred_from += n;
  if (t.deferred_from == t.deferred.size()) {
    t.deferred.clear();
    t.deferred_from = 0;
  } else if (t.deferred_from > t.deferred.size() / 2) {
    t.deferred.erase(0, t.deferred_from);
    t.deferred_from = 0;
  }
  t.Dispatch();
}

size_t Terminal::Lag() const { return impl_ ? impl_->deferred.size() - impl_->deferred_from : 0; }

errs::Error Terminal::Resize(uint16_t cols, uint16_t rows) {
  if (!impl_) return ErrClosed;
  if (cols == 0 || rows == 0) return errs::Errorf("vt: invalid size {}x{}", cols, rows);
  impl_->CatchUp();
  impl_->Sync();
  if (rows < impl_->primary.rows()) {
    // libvterm keeps a scroll region's top when the screen shrinks past it,
    // and then scrolls a negative number of lines. Its region becomes the
    // one tracked here (gone when cut, as in xterm); the cursor stays.
    const Modes& m = impl_->modes;
    std::string region = m.scroll_top <= rows && m.scroll_bottom <= rows
                             ? ScrollRegionSequence(m, impl_->primary.rows())
                             : std::string("\x1b[r");
    VTermPos at, home;
    vterm_state_get_cursorpos(impl_->state, &at);
    vterm_input_write(impl_->vt, region.data(), region.size());
    vterm_state_get_cursorpos(impl_->state, &home);  // where CUP counts from in origin mode
    std::string back = fmt::format("\x1b[{};{}H", at.row - home.row + 1, at.col - home.col + 1);
    vterm_input_write(impl_->vt, back.data(), back.size());
  }
  vterm_set_size(impl_->vt, rows, cols);
  // libvterm keeps line sizes by row number, whatever rows went to
  // scrollback.
  impl_->SyncLineSizes(0, rows);
  Modes& m = impl_->modes;
  if (m.margin_left > 0 && m.margin_right > 0 &&
      (m.margin_right < m.margin_left || (m.margin_left == 1 && m.margin_right == cols))) {
    // The right margin came back to the last column (OnResize) where the
    // pair is no margins as a sequence gives it, or before the left one:
    // no replay can set that, so the margins end, which moves the cursor
    // home; it is put back, no longer waiting to wrap.
    VTermPos at, home;
    vterm_state_get_cursorpos(impl_->state, &at);
    std::string reset = *m.Dec(69) ? "\x1b[s" : "\x1b[?69h\x1b[s\x1b[?69l";
    vterm_input_write(impl_->vt, reset.data(), reset.size());
    vterm_state_get_cursorpos(impl_->state, &home);
    std::string back = fmt::format("\x1b[{};{}H", at.row - home.row + 1, at.col - home.col + 1);
    vterm_input_write(impl_->vt, back.data(), back.size());
    m.margin_left = m.margin_right = 0;
    impl_->phantom = false;
  }
  impl_->Dispatch();
  return {};
}

errs::Result<std::string> Terminal::Snapshot() {
  std::string replay;
  errs::Error err = Snapshot(SIZE_MAX, SIZE_MAX, [&replay](std::string piece) { replay = std::move(piece); });
  if (err) return err;
  return replay;
}

errs::Error Terminal::Snapshot(size_t first_piece, size_t max_piece, const std::function<void(std::string)>& piece) {
  if (!impl_) return ErrClosed;
  Impl& t = *impl_;
  t.CatchUp();
  t.Dispatch();
  if (!t.scanner.Replayable() || t.scanner.Pending().size() > kContinuationMaxBytes) return ErrIncompleteSequence;
  ReplaySource src{
      .primary = t.primary,
      .alternate = t.alternate_shown ? &*t.alternate : nullptr,
      .scrollback = t.scrollback,
      .cursor_row = t.cursor_row,
      .cursor_col = t.cursor_col,
      .primary_cursor_row = t.primary_cursor_row,
      .primary_cursor_col = t.primary_cursor_col,
      .phantom = t.phantom,
      .phantom_wraps = t.phantom_wraps,
      .glyph_row = t.glyph_row,
      .glyph_col = t.glyph_col,
      .glyph_width = t.glyph_width,
      .glyph_ch = t.glyph_ch,
      .saved = t.saved,
      .saved_row = t.saved_row,
      .saved_col = t.saved_col,
      .saved_pen = t.saved_pen,
      .saved_shape = t.saved_shape,
      .saved_visible = t.saved_visible,
      .saved_blink = t.saved_blink,
      .pen = t.pen,
      .modes = t.modes,
      .colors = t.colors,
      .pending = t.scanner.Pending(),
  };
  RenderReplay(src, first_piece, max_piece, piece);
  return {};
}

void Terminal::SetViewFacts(const ViewFacts& view) {
  if (impl_) impl_->opts.view = view;
}

void Terminal::Close() { impl_.reset(); }

const Screen& Terminal::Primary() const { return impl_->primary; }
const Screen* Terminal::Alternate() const { return impl_->alternate_shown ? &*impl_->alternate : nullptr; }
const Scrollback& Terminal::History() const { return impl_->scrollback; }
int Terminal::CursorRow() const { return impl_->cursor_row; }
int Terminal::CursorCol() const { return impl_->cursor_col; }
const Pen& Terminal::CurrentPen() const { return impl_->pen; }
const PenTable& Terminal::Pens() const { return impl_->pens; }
const Modes& Terminal::TrackedModes() const { return impl_->modes; }
const ColorOverrides& Terminal::Colors() const { return impl_->colors; }
const std::string& Terminal::Title() const { return impl_->title; }
const std::string& Terminal::WorkingDirectory() const { return impl_->cwd; }

int Terminal::KeyboardFlags() const {
  const Modes& m = impl_->modes;
  const std::vector<int>& stack = impl_->alternate_shown ? m.kitty_alternate : m.kitty_primary;
  return stack.empty() ? 0 : stack.back();
}

std::string Terminal::EncodeInput(const std::function<void(VTerm*)>& encode) {
  if (!impl_) return {};
  Impl& t = *impl_;
  t.CatchUp();
  t.Dispatch();
  std::string out;
  t.input = &out;
  encode(t.vt);
  t.input = nullptr;
  return out;
}

}  // namespace corvane::vt
