// Reference resolution: the examples of RFC 3986 section 5.4 and the address shapes that
// redirects of downloads produce.
#include <gtest/gtest.h>

#include "http/client.h"

using namespace lanwo;

namespace {

// Holds http::resolveReference to tables of base, reference and expected address. Two tests walk
// the tables and compare whole strings, so a stray slash or a changed escape counts as a failure;
// a third passes bases that lack a scheme and host and expects an error. New address shapes need
// just a row in a table.
struct Case {
  std::string base, ref, want;
};

// Section 5.4.1 and 5.4.2, from the base "http://a/b/c/d;p?q". Left out: "g:h" and "http:g",
// references to addresses without "//" that no HTTP redirect leads to. An empty authority
// path is written "/" (the same address).
const std::string kBase = "http://a/b/c/d;p?q";
// Dot segments count in the path alone. For "../../../g" the base folder is /b/c/: two ".." reach
// the root, the third has nothing left to remove, and the result is /g. In "g?y/../x" and
// "g#s/../x" the dots stand behind "?" or "#" and stay as written. The rows copy kBase, which must
// therefore stay defined above them.
const Case kRFC[] = {
    {kBase, "g", "http://a/b/c/g"},
    {kBase, "./g", "http://a/b/c/g"},
    {kBase, "g/", "http://a/b/c/g/"},
    {kBase, "/g", "http://a/g"},
    {kBase, "//g", "http://g/"},
    {kBase, "?y", "http://a/b/c/d;p?y"},
    {kBase, "g?y", "http://a/b/c/g?y"},
    {kBase, "#s", "http://a/b/c/d;p?q#s"},
    {kBase, "g#s", "http://a/b/c/g#s"},
    {kBase, "g?y#s", "http://a/b/c/g?y#s"},
    {kBase, ";x", "http://a/b/c/;x"},
    {kBase, "g;x", "http://a/b/c/g;x"},
    {kBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {kBase, "", "http://a/b/c/d;p?q"},
    {kBase, ".", "http://a/b/c/"},
    {kBase, "./", "http://a/b/c/"},
    {kBase, "..", "http://a/b/"},
    {kBase, "../", "http://a/b/"},
    {kBase, "../g", "http://a/b/g"},
    {kBase, "../..", "http://a/"},
    {kBase, "../../", "http://a/"},
    {kBase, "../../g", "http://a/g"},
    {kBase, "../../../g", "http://a/g"},
    {kBase, "../../../../g", "http://a/g"},
    {kBase, "/./g", "http://a/g"},
    {kBase, "/../g", "http://a/g"},
    {kBase, "g.", "http://a/b/c/g."},
    {kBase, ".g", "http://a/b/c/.g"},
    {kBase, "g..", "http://a/b/c/g.."},
    {kBase, "..g", "http://a/b/c/..g"},
    {kBase, "./../g", "http://a/b/g"},
    {kBase, "./g/.", "http://a/b/c/g/"},
    {kBase, "g/./h", "http://a/b/c/g/h"},
    {kBase, "g/../h", "http://a/b/c/h"},
    {kBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {kBase, "g;x=1/../y", "http://a/b/c/y"},
    {kBase, "g?y/./x", "http://a/b/c/g?y/./x"},
    {kBase, "g?y/../x", "http://a/b/c/g?y/../x"},
    {kBase, "g#s/./x", "http://a/b/c/g#s/./x"},
    {kBase, "g#s/../x", "http://a/b/c/g#s/../x"},
};

// Bases whose query or fragment holds "/", bases without a path, and references the library
// must encode.
const Case kRedirects[] = {
    {"https://h/a/b?x=/y/z", "c.7z", "https://h/a/c.7z"},
    {"https://h/a/b?x=/y/z", "/c.7z", "https://h/c.7z"},
    {"https://h/a/b?x=/y/z", "?n=/1", "https://h/a/b?n=/1"},
    {"https://h/a/b#f/g", "c.7z", "https://h/a/c.7z"},
    {"https://h/a/b?x=/y#f/g", "", "https://h/a/b?x=/y"},
    {"https://h/a/b#f", "#g", "https://h/a/b#g"},
    {"https://h.example", "x.7z", "https://h.example/x.7z"},
    {"https://h.example", "/x.7z", "https://h.example/x.7z"},
    {"https://h.example:8443/d/", "x.7z", "https://h.example:8443/d/x.7z"},
    {"http://h.example/d/a", "//cdn.example/x.7z", "http://cdn.example/x.7z"},
    {"https://h.example/d/a", "//cdn.example/x.7z", "https://cdn.example/x.7z"},
    {"https://h.example/d/a", "HTTP://Other.example/y", "http://Other.example/y"},
    {"https://h.example/d/a", "a b.7z?q=%41 b", "https://h.example/d/a%20b.7z?q=%41+b"},
};

}  // namespace

TEST(ResolveReference, RFC3986Examples) {
  for (const auto& c : kRFC) {
    auto r = http::resolveReference(c.base, c.ref);
    ASSERT_TRUE(r) << c.ref << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.base << " + \"" << c.ref << "\"";
  }
}

// A "/" inside the base's query or fragment must not be taken for the end of its folder: "c.7z" on
// /a/b?x=/y/z gives /a/c.7z. An empty reference keeps the query and drops the fragment. In the
// last row a space becomes %20 in the path but "+" in the query, and the existing %41 is not
// encoded again.
TEST(ResolveReference, RedirectShapes) {
  for (const auto& c : kRedirects) {
    auto r = http::resolveReference(c.base, c.ref);
    ASSERT_TRUE(r) << c.base << " + " << c.ref << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.base << " + \"" << c.ref << "\"";
  }
}

TEST(ResolveReference, RefusesBasesThatAreNotAbsolute) {
  // A bare word, a path without a host, and nothing at all. The message reads *r only when the
  // expectation fails, which is when r does hold an address.
  for (const char* base : {"not-an-address", "/a/b", ""}) {
    auto r = http::resolveReference(base, "x.7z");
    EXPECT_FALSE(r) << base << " gave " << *r;
  }
}
