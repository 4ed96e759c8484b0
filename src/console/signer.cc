/*
 * Adapts a cdp::Page to the mp::SigningBrowser interface. Plain page calls are forwarded, while
 * cookies and session go through the console's own readers.
 */
#include "console/signer.h"

#include "console/page.h"

namespace lanwo::console {

namespace {

class PageSigner : public mp::SigningBrowser {
 public:
  explicit PageSigner(std::shared_ptr<cdp::Page> p) : p_(std::move(p)) {}
  bool Alive() override { return p_->Alive(); }
  Result<std::string> Eval(const Ctx& ctx, const std::string& script) override { return p_->Eval(ctx, script); }
  Status Navigate(const Ctx& ctx, const std::string& url) override { return p_->Navigate(ctx, url); }
  Result<std::vector<mp::Cookie>> Cookies(const Ctx& ctx) override { return ConsoleCookies(*p_, ctx); }
  // The console:: prefix is needed: the bare name would find this method, not the free function.
  Result<mp::SessionSnapshot> Snapshot(const Ctx& ctx) override { return console::Snapshot(*p_, ctx); }

 private:
  // Shared, so the page object lives as long as the signer; signerFor keeps null out.
  std::shared_ptr<cdp::Page> p_;
};

}  // namespace

std::shared_ptr<mp::SigningBrowser> signerFor(std::shared_ptr<cdp::Page> page) {
  if (!page) return nullptr;
  return std::make_shared<PageSigner>(std::move(page));
}

}  // namespace lanwo::console
