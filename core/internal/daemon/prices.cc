/*
 * Keeps the table of model prices in use, starting from the built-in one and swapping in a
 * downloaded one that is stored on disk for the next start. New loads the stored file and status,
 * Update downloads, saves and then swaps, and CheckDue decides from the stored times whether an
 * update is due, run by Schedule on a task loop. Table and status change together under mu_, while
 * updating_ lets one update run at a time, so readers don't wait for a download. User overrides
 * are laid over whichever table is used.
 */
#include "core/internal/daemon/prices.h"

#include <sys/stat.h>
#include <time.h>

#include <fmt/format.h>

#include <cstdlib>

#include "core/internal/pricing/price_file.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"
#include "core/internal/sys/mkdir.h"

namespace corvane::daemon {
namespace {

constexpr char kPriceFile[] = "litellm.json";
constexpr char kStatusFile[] = "status.json";
constexpr size_t kMaxErrorText = 200;

// Set, not in the future, and younger than limit.
bool Within(clock::Time t, clock::Time now, clock::Duration limit) {
  if (t.IsZero()) return false;
  clock::Duration age = now.Sub(t);
  // A time ahead of now counts as not recent, so a clock that was set back leads to a new check,
  // not a long wait.
  return age >= clock::Duration::zero() && age < limit;
}

size_t Runes(std::string_view s) {
  size_t n = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string ErrorText(const errs::Error& err) {
  std::string q = strfmt::Quote(err.message());
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    // Consumes an escape as a pair, so the second half of an escaped backslash isn't taken for the
    // start of another escape. Only \" loses its backslash; \n stays as two characters.
    if (q[i] == '\\' && i + 1 < q.size()) {
      if (q[i + 1] != '"') out += '\\';
      out += q[++i];
      continue;
    }
    out += q[i];
  }
  if (Runes(out) <= kMaxErrorText) return out;
  std::string cut;
  size_t n = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // Stops at the first byte of the 200th character, which keeps 199 whole ones and leaves room
    // for the ellipsis.
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && n++ == kMaxErrorText - 1) break;
    cut += out[i];
  }
  return cut + "\u2026";
}

errs::Result<std::unique_ptr<Prices>> Prices::New(PricesOptions o) {
  if (!o.Now) o.Now = [] { return clock::Now(); };
  if (!o.Auto) o.Auto = [] { return true; };
  std::unique_ptr<Prices> p(new Prices(std::move(o)));
  const PricesOptions& opt = p->o_;
  auto builtin = pricing::Builtin().With(opt.Overrides);
  if (!builtin.ok()) return builtin.error();
  p->table_ = std::move(*builtin);

  pricing::Status stored;
  auto status_text = sys::ReadFile(opt.Dir + "/" + kStatusFile, 1 << 20);
  if (status_text.ok()) {
    auto parsed = pricing::ParseStatus(*status_text);
    if (parsed.ok()) {
      stored = *parsed;
    } else {
      opt.Log.Warn("ignoring unreadable price status", {{"err", parsed.error()}});
    }
  } else if (!errs::Is(status_text.error(), sys::ErrNotExist)) {
    opt.Log.Warn("ignoring unreadable price status", {{"err", status_text.error()}});
  }
  // ETag and UpdatedAt wait until the price file has loaded, since they describe that file and not
  // the built-in table.
  p->status_.LastAttempt = stored.LastAttempt;
  p->status_.LastError = stored.LastError;

  const std::string file = opt.Dir + "/" + kPriceFile;
  auto text = sys::ReadFile(file, pricing::kMaxPriceFile);
  if (!text.ok() && errs::Is(text.error(), sys::ErrNotExist)) return p;
  errs::Error err = text.ok() ? errs::Error() : text.error();
  if (!err) {
    auto parsed = pricing::Parse(*text);
    if (parsed.ok()) {
      auto with = parsed->With(opt.Overrides);
      if (with.ok()) {
        p->table_ = std::move(*with);
        p->status_.Source = "downloaded";
        p->status_.ETag = stored.ETag;
        p->status_.UpdatedAt = stored.UpdatedAt;
        if (p->status_.UpdatedAt.IsZero()) {
          struct stat st {};
          if (::stat(file.c_str(), &st) == 0) p->status_.UpdatedAt = clock::Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        }
        return p;
      }
      err = with.error();
    } else {
      err = parsed.error();
    }
  }
  opt.Log.Warn("ignoring stored prices, using the built-in ones", {{"err", err}});
  // Clears the last attempt, so the one-hour wait in CheckDue doesn't delay replacing the unusable
  // file.
  p->status_.LastAttempt = clock::Time();
  return p;
}

Prices::Snapshot Prices::Current() const {
  std::lock_guard lock(mu_);
  return {table_, status_.Source, status_.UpdatedAt};
}

pricing::Status Prices::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

v1::PriceStatus Prices::Proto() const {
  v1::PriceStatus out;
  {
    std::lock_guard lock(mu_);
    out.set_source(status_.Source);
    if (!status_.UpdatedAt.IsZero()) *out.mutable_updated_at() = rpc::Timestamp(status_.UpdatedAt);
    if (!status_.LastAttempt.IsZero()) *out.mutable_last_attempt() = rpc::Timestamp(status_.LastAttempt);
    out.set_last_error(status_.LastError);
    out.set_models(static_cast<int32_t>(table_.Models.size()));
  }
  out.set_auto_update(o_.Auto());
  return out;
}

errs::Error Prices::SaveStatus(const pricing::Status& s) const {
  if (errs::Error err = sys::MkdirAll(o_.Dir, 0700)) return errs::Errorf("save {}: {}", kStatusFile, err);
  if (errs::Error err = sys::WriteFileAtomic(o_.Dir + "/" + kStatusFile, pricing::FormatStatus(s), 0600)) {
    return errs::Errorf("save {}: {}", kStatusFile, err);
  }
  return {};
}

errs::Error Prices::Update(const ctx::Context& ctx) {
  std::lock_guard one(updating_);
  std::string etag;
  {
    std::lock_guard lock(mu_);
    // Sent only when the downloaded table is in use; otherwise a "not modified" answer would leave
    // the built-in prices in place.
    if (status_.Source == "downloaded") etag = status_.ETag;
  }

  // The download: a fresh table and its filtered text, or not modified.
  errs::Error failed;
  std::optional<pricing::Table> fresh;
  std::string filtered, new_etag;
  auto got = o_.Fetcher.Fetch(ctx, etag);
  if (!got.ok()) {
    // A cancelled update returns before the status is touched and so doesn't count as an attempt.
    if (ctx.Done()) return ctx.Err();
    failed = got.error();
  } else if (got->NotModified) {
    if (etag.empty()) {
      failed = errs::New("price download: not modified, but nothing was asked for");
    } else {
      new_etag = got->ETag.empty() ? etag : got->ETag;
    }
  } else {
    auto kept = pricing::Filter(got->Body);
    if (!kept.ok()) {
      failed = errs::New("price file is not a JSON object of models");
    } else {
      auto parsed = pricing::Parse(*kept);
      if (parsed.ok()) parsed = parsed->With(o_.Overrides);
      if (!parsed.ok()) {
        failed = parsed.error();
      } else {
        fresh = std::move(*parsed);
        filtered = std::move(*kept);
        new_etag = got->ETag;
      }
    }
  }
  // Saved before the swap below, so a failed write keeps the old table and ETag. The text is
  // stored without overrides, which New applies afresh on loading.
  if (!failed && fresh) {
    if (errs::Error err = sys::MkdirAll(o_.Dir, 0700)) {
      failed = errs::Errorf("save {}: {}", kPriceFile, err);
    } else if (errs::Error err = sys::WriteFileAtomic(o_.Dir + "/" + kPriceFile, filtered, 0600)) {
      failed = errs::Errorf("save {}: {}", kPriceFile, err);
    }
  }

  const clock::Time now = o_.Now();
  pricing::Status copy;
  {
    std::lock_guard lock(mu_);
    status_.LastAttempt = now;
    if (failed) {
      status_.LastError = ErrorText(failed);
    } else {
      // Without a fresh table the answer was "not modified": the prices stay, but UpdatedAt still
      // moves and restarts the 24 hours.
      if (fresh) {
        table_ = std::move(*fresh);
        status_.Source = "downloaded";
      }
      status_.ETag = new_etag;
      status_.UpdatedAt = now;
      status_.LastError.clear();
    }
    copy = status_;
  }
  // Written outside mu_ but still under updating_, so saves keep their order. A failure here is
  // only logged, as the new prices already apply.
  if (errs::Error err = SaveStatus(copy)) o_.Log.Warn("save price status", {{"err", err}});
  if (failed) return errs::New(copy.LastError);
  return {};
}

void Prices::CheckDue(const ctx::Context& ctx) {
  if (!o_.Auto()) return;
  pricing::Status s = Status();
  const clock::Time now = o_.Now();
  // After a success 25 hours ago and a failed try 20 minutes ago this returns; once that try is an
  // hour old, the update runs.
  if (Within(s.UpdatedAt, now, std::chrono::hours(24)) || Within(s.LastAttempt, now, std::chrono::hours(1))) return;
  if (errs::Error err = Update(ctx)) {
    if (!ctx.Done()) o_.Log.Warn("price update failed", {{"err", err}});
    return;
  }
  o_.Log.Info("prices updated");
}

void Prices::Schedule(const ctx::Context& ctx, loop::TaskLoop& tasks, clock::Duration first, clock::Duration every) {
  // Offload keeps the download off the loop. The tasks hold this and tasks by reference, so both
  // must outlive them.
  auto check = [this, ctx, &tasks] {
    if (ctx.Done()) return;
    if (!tasks.Offload([this, ctx] { CheckDue(ctx); })) o_.Log.Warn("price check could not start");
  };
  tasks.After(first, [check, every, &tasks] {
    check();
    // Started from within the first run, so the interval counts from then.
    tasks.Every(every, check);
  });
}

}  // namespace corvane::daemon
