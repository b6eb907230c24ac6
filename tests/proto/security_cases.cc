// Wire encodings of the credentials, ticket and access-list records. Tickets
// and keys are also stored in files, so these bytes must never change.
#include "fs/proto/security.pb.h"
#include "tests/proto/encoding_case.h"

namespace tyrn::fs::testing {
namespace {

[[maybe_unused]] const bool kRegistered = RegisterEncodingCases({
    {"CredentialsWriteGroupsUnpackedAndExplicitFalse", Build<CredentialsMsg>([](CredentialsMsg& m) {
       m.set_uid(1000);
       m.add_gids(0);
       m.add_gids(1000);
       m.add_gids(0xFFFFFFFFu);
       m.set_username("u");
       m.set_isprivilegedprocess(false);
     }),
     "08e807"                  // 1 uid
     "100010e80710ffffffff0f"  // 2 gids, one tag each
     "220175"                  // 4 username
     "3000"},                  // 6 isprivilegedprocess false
    // The same values under different numbers in the two ticket records.
    {"TicketNumbersItsFieldsFromOne", Build<Ticket>([](Ticket& m) {
       m.mutable_usercreds()->set_uid(5);
       m.set_expirytime(9);
     }),
     "0a020805"  // 1 usercreds {uid 5}
     "1809"},    // 3 expirytime
    {"TicketAndKeyNumbersTheSameFieldsDifferently", Build<TicketAndKey>([](TicketAndKey& m) {
       m.mutable_usercreds()->set_uid(5);
       m.set_expirytime(9);
     }),
     "1a020805"  // 3 usercreds {uid 5}
     "2009"},    // 4 expirytime
    {"AccessListEntryCarriesItsPrincipal", Build<AccessControlList>([](AccessControlList& m) {
       auto* e = m.add_acl();
       e->mutable_principal()->set_princid(3);
       e->set_allow(7);
     }),
     "0a06"      // acl[0]:
     "0a020803"  //   principal {princid 3}
     "1007"},    //   allow
    {"KeyTypeBoundIsAValue",
     Build<TicketDescriptor>([](TicketDescriptor& m) { m.set_keytype(ServerKeyTypeMax); }), "0804"},
});

}  // namespace
}  // namespace tyrn::fs::testing
