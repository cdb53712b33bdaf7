// The texts of an installed update agent: its questions and notices have no built-in
// text of their own, so a package with an agent carries these unless the manifest gives
// its own, and no agent box is ever empty or reads only its title.
#include "builder/PackWrite.h"

std::vector<std::pair<std::string, std::string>> DefaultAgentTexts(const std::string& product) {
  const std::string p = product.empty() ? "the product" : product;
  return {
      // A manual check without a connection; the reason follows.
      {"s2", "<B>" + p + " cannot look for updates.</B><P>There is no Internet connection."},
      // The question before the download: s11, then s12 (install right after), s13 (ask
      // again before the install), or the notices s18 and s19 when the vendor forces it.
      {"s11", "<B>A new version of " + p + " is available.</B><P><P>"},
      {"s12", "Download and install it now?"},
      {"s13", "Download it now? You will be asked again before it is installed."},
      {"s14", "<B>The update of " + p + " has been downloaded.</B><P><P>Install it now?"},
      {"s15", "<B>" + p + "</B> is still running.<P>Please close it so that its update can be installed, "
              "then press OK."},
      {"s16", "<B>" + p + " has been updated.</B>"},
      {"s17", "<P><P>Start it again now?"},
      {"s18", "It will now be downloaded and installed."},
      {"s19", "It will now be downloaded. You will be asked before it is installed."},
      {"s20", "<B>The update of " + p + " has been downloaded.</B><P><P>It will now be installed."},
      {"s21", p + " is up to date."},
      // The question before a manual check: s22, s23 (left out for a folder), s24. The
      // settings file drops blanks at a value's ends, so the joints are markup.
      {"s22", "<B>" + p + " will look for a newer version.</B><P>"},
      {"s23", "It asks the vendor's update server over the Internet.<P>"},
      {"s24", "<P>Continue?"},
  };
}
