// libsecret before any Qt header: gio's headers have a member named
// "signals", which Qt defines as a keyword.
#include <libsecret/secret.h>

#include "app/Corvane/Settings/forge_keychain.h"

#include <QPromise>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/Corvane/Settings/keychain_error.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "core/internal/channel/channel.h"

namespace corvane::settings {

namespace {

// One asynchronous libsecret call's continuation, owned by the call.
using Step = std::function<void(GAsyncResult*)>;

// Takes the step back from the raw pointer before running it, so it is freed after its single run,
// even if it returns early.
void OnReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Step> step(static_cast<Step*>(data));
  (*step)(result);
}

// The step must outlive the function that starts the call, so it moves to the heap. Pass the
// result only as the user data of OnReady, which frees it.
gpointer Hold(Step step) { return new Step(std::move(step)); }

// unique_ptr does not call its deleter on null, so the wrappers below can also take the null a
// call leaves when it has no error or no result.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct Unref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using CollectionPtr = std::unique_ptr<SecretCollection, Unref>;
using ItemPtr = std::unique_ptr<SecretItem, Unref>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

using Items = std::vector<ItemPtr>;

// Only the number is passed on; the GError's message text is left behind.
errs::Error Failure(const GError* e) { return KeychainError{e ? e->code : 0}.ToError(); }
errs::Error Failure(int32_t status) { return KeychainError{status}.ToError(); }

// A null owner leaves the attribute out, so a search matches items of any owner. An empty owner is
// still an attribute and matches only items stored with an empty one. Keys and values are
// duplicated because the table frees both.
TablePtr Attributes(const std::string& service, const std::string& host, const std::string* owner) {
  TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("host"), g_strdup(host.c_str()));
  if (owner) g_hash_table_insert(table.get(), g_strdup("owner"), g_strdup(owner->c_str()));
  return table;
}

// Searches without the unlock flag: a locked item comes back locked, with
// no secret, and nothing prompts.
void Search(TablePtr attributes, SecretSearchFlags flags, std::function<void(errs::Result<Items>)> done) {
  // A null service means libsecret's default one, which is why the finish call below gets null
  // too.
  secret_service_search(nullptr, nullptr, attributes.get(), flags, nullptr, OnReady,
                        Hold([done = std::move(done)](GAsyncResult* result) {
                          GError* raw = nullptr;
                          GList* list = secret_service_search_finish(nullptr, result, &raw);
                          ErrorPtr err(raw);
                          if (err) return done(Failure(err.get()));
                          Items items;
                          // Each item's reference moves into an ItemPtr, so afterwards only the
                          // list's links are freed. Freeing the elements with the list would drop
                          // those references twice.
                          for (GList* l = list; l; l = l->next) items.emplace_back(SECRET_ITEM(l->data));
                          g_list_free(list);
                          done(std::move(items));
                        }));
}

// The promise is shared because a Step is a std::function, whose target must be copyable, and
// QPromise can only be moved.
template <typename T>
std::shared_ptr<QPromise<T>> Started() {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  return promise;
}

// Returns void so that a step can finish and leave in one statement. Each path must come here
// exactly once, or the caller's future is left without its answer.
template <typename T, typename V>
void Finish(QPromise<T>& promise, V value) {
  promise.addResult(std::move(value));
  promise.finish();
}

// Deletes items[i...] one after the other.
void DeleteFrom(std::shared_ptr<Items> items, size_t i, std::shared_ptr<QPromise<errs::Error>> promise) {
  // Also reached at once for an empty list, so deleting a token that is not there succeeds.
  if (i == items->size()) return Finish(*promise, errs::Error());
  SecretItem* item = (*items)[i].get();
  // The step holds the whole list, which keeps the raw item pointer valid until the call ends. A
  // failure stops the chain: items before i are already gone, the later ones stay.
  secret_item_delete(item, nullptr, OnReady, Hold([items, i, promise, item](GAsyncResult* result) {
                       GError* raw = nullptr;
                       secret_item_delete_finish(item, result, &raw);
                       ErrorPtr err(raw);
                       if (err) return Finish(*promise, Failure(err.get()));
                       DeleteFrom(items, i + 1, promise);
                     }));
}

// A new item of the token in the default collection, only while it is
// unlocked.
void Create(std::shared_ptr<QPromise<errs::Error>> promise, std::shared_ptr<TablePtr> attributes,
            std::shared_ptr<std::string> label, std::shared_ptr<ValuePtr> value) {
  secret_collection_for_alias(
      nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, OnReady,
      Hold([promise, attributes, label, value](GAsyncResult* result) {
        GError* raw = nullptr;
        CollectionPtr collection(secret_collection_for_alias_finish(result, &raw));
        ErrorPtr err(raw);
        if (err) return Finish(*promise, Failure(err.get()));
        // No error and no collection means that the default alias points to nothing.
        if (!collection) return Finish(*promise, Failure(KeychainError::kNoSuchObject));
        if (secret_collection_get_locked(collection.get())) return Finish(*promise, Failure(KeychainError::kIsLocked));
        // The replace flag covers an item with the same attributes that appeared after the search:
        // it is overwritten instead of getting a twin.
        secret_item_create(collection.get(), nullptr, attributes->get(), label->c_str(), value->get(),
                           SECRET_ITEM_CREATE_REPLACE, nullptr, OnReady, Hold([promise](GAsyncResult* created) {
                             GError* raw_create = nullptr;
                             ItemPtr item(secret_item_create_finish(created, &raw_create));
                             ErrorPtr create_err(raw_create);
                             Finish(*promise, create_err ? Failure(create_err.get()) : errs::Error());
                           }));
      }));
}

}  // namespace

std::string ForgeKeychain::DefaultService() {
  return channel::Channel(orvikclient::CurrentChannel()).BundleID() + ".forge";
}

// An item of the host and owner already there keeps its label and
// attributes: only its secret changes. A new one goes into the default
// collection, only while it is unlocked: storing into a locked one would
// ask the user for the password.
state::Done ForgeKeychain::Save(const std::string& host, const std::string& owner, const std::string& token) {
  auto promise = Started<errs::Error>();
  auto attributes = std::make_shared<TablePtr>(Attributes(service_, host, &owner));
  auto label = std::make_shared<std::string>("Corvane forge token (" + host + ")");
  // The length is passed explicitly, so the token is stored byte for byte without relying on a
  // terminating zero.
  ValuePtr raw_value(secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
  auto value = std::make_shared<ValuePtr>(std::move(raw_value));
  auto save = [promise, attributes, label, value](errs::Result<Items> found) {
    if (!found.ok()) return Finish(*promise, found.error());
    // An existing item is updated in place, and Create runs only when the search found none.
    if (!found->empty()) {
      auto item = std::make_shared<ItemPtr>(std::move(found->front()));
      if (secret_item_get_locked(item->get())) return Finish(*promise, Failure(KeychainError::kIsLocked));
      SecretItem* raw_item = item->get();
      // The step shares ownership of the item, since both the running call and its finish need it
      // after this function has returned.
      secret_item_set_secret(raw_item, value->get(), nullptr, OnReady, Hold([promise, item](GAsyncResult* result) {
                               GError* raw = nullptr;
                               secret_item_set_secret_finish(item->get(), result, &raw);
                               ErrorPtr err(raw);
                               Finish(*promise, err ? Failure(err.get()) : errs::Error());
                             }));
      return;
    }
    Create(promise, attributes, label, value);
  };
  // Without the "all" flag the search yields at most one match, and without the "load secrets"
  // flag the old token is not fetched.
  Search(Attributes(service_, host, &owner), SECRET_SEARCH_NONE, std::move(save));
  return promise->future();
}

// The answer has three forms: an error, an empty optional when no item matches, and the token. A
// locked item is an error, so it cannot be mistaken for a missing token.
state::Reply<std::optional<std::string>> ForgeKeychain::Token(const std::string& host, const std::string& owner) {
  using Answer = errs::Result<std::optional<std::string>>;
  auto promise = Started<Answer>();
  Search(Attributes(service_, host, &owner), SECRET_SEARCH_LOAD_SECRETS, [promise](errs::Result<Items> items) {
    if (!items.ok()) return Finish(*promise, Answer(items.error()));
    if (items->empty()) return Finish(*promise, Answer(std::optional<std::string>()));
    SecretItem* item = items->front().get();
    // The secret is also null when an unlocked item has none loaded; that too is reported as
    // locked.
    ValuePtr value(secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item));
    if (!value) return Finish(*promise, Answer(Failure(KeychainError::kIsLocked)));
    gsize length = 0;
    // The bytes belong to value and are not copied here, so they must be converted while it is
    // alive.
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Invalid UTF-8 reads back with replacement characters.
    std::string token = QString::fromUtf8(bytes, static_cast<qsizetype>(length)).toStdString();
    Finish(*promise, Answer(std::optional<std::string>(std::move(token))));
  });
  return promise->future();
}

state::Reply<std::vector<std::string>> ForgeKeychain::Owners(const std::string& host) {
  using Answer = errs::Result<std::vector<std::string>>;
  auto promise = Started<Answer>();
  // Leaving out the owner and asking for all matches gives every item of the host. Secrets are not
  // requested, as the owner is an attribute.
  Search(Attributes(service_, host, nullptr), SECRET_SEARCH_ALL, [promise](errs::Result<Items> items) {
    if (!items.ok()) return Finish(*promise, Answer(items.error()));
    std::vector<std::string> owners;
    for (const ItemPtr& item : *items) {
      TablePtr attributes(secret_item_get_attributes(item.get()));
      // The string belongs to the table, which is freed at the end of each round, so it is copied
      // into the list. Items without the attribute are skipped, but an empty owner is kept.
      auto* owner = static_cast<const char*>(attributes ? g_hash_table_lookup(attributes.get(), "owner") : nullptr);
      if (owner) owners.emplace_back(owner);
    }
    // unique removes only neighbours that are equal, so the sort has to come first: b, a, b
    // becomes a, b, b and then a, b.
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    Finish(*promise, Answer(std::move(owners)));
  });
  return promise->future();
}

// A locked item is not deleted: removing it could ask for the password.
state::Done ForgeKeychain::Delete(const std::string& host, const std::string& owner) {
  auto promise = Started<errs::Error>();
  // Asks for all matches, so that duplicates of the same host and owner go as well.
  Search(Attributes(service_, host, &owner), SECRET_SEARCH_ALL, [promise](errs::Result<Items> items) {
    if (!items.ok()) return Finish(*promise, items.error());
    // Every item is checked before the first is deleted, so one locked item leaves them all in
    // place.
    for (const ItemPtr& item : *items) {
      if (secret_item_get_locked(item.get())) return Finish(*promise, Failure(KeychainError::kIsLocked));
    }
    DeleteFrom(std::make_shared<Items>(std::move(*items)), 0, promise);
  });
  return promise->future();
}

}  // namespace corvane::settings
