/*
 * Tests for the XML navigator, which holds one document and a cursor made of a current element
 * and, for each level entered, a remembered child position. SetDocument loads text and puts the
 * cursor at the top. FindElement moves only forward among the current level's siblings.
 * IntoElement and OutOfElement change level. GetData and GetAttribute read from the current
 * element, while AddElement and SetAttribute build at the cursor. Failures are raised as XmlError
 * carrying a result code, and a failure to create a document is shown through the Notifier.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Notifier.h"
#include "xml/XmlError.h"
#include "xml/XmlNavigator.h"

namespace pw {
namespace {

// Keeps each shown message in order, so a test can compare the exact list.
class RecordingNotifier : public Notifier {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// The entries use CRLF line ends and have a declaration and comments around them. The second entry
// puts type before risk, and its desc mixes CDATA, entity references and a trailing blank. The
// first entry has an empty desc and a self-closing link.
constexpr char kEntries[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<!-- a comment before the root -->\r\n"
    "<dataroot version=\"1\">\r\n"
    "\t<BHO>\r\n"
    "\t\t<id>{A}</id>\r\n"
    "\t\t<risk>L</risk>\r\n"
    "\t\t<type>BHO</type>\r\n"
    "\t\t<desc></desc>\r\n"
    "\t\t<link/>\r\n"
    "\t</BHO>\r\n"
    "\t<!-- between entries -->\r\n"
    "\t<BHO><id>{B}</id><type>TB</type><risk>X</risk><desc><![CDATA[a <b> & c]]> &quot;q&quot; "
    "</desc></BHO>\r\n"
    "</dataroot>";

class XmlNavigatorTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly loaded document with the cursor at the top.
  void SetUp() override { ASSERT_TRUE(nav.SetDocument(kEntries)); }
  XmlNavigator nav;
};

// A null name and an empty name both mean any element. ResetPosition at the start of each pass
// returns the cursor to the top.
TEST_F(XmlNavigatorTest, FindElementWithoutNameStopsAtNextElementOnly) {
  // At the top: the declaration and the comment are passed over.
  for (const char* anyName : {static_cast<const char*>(nullptr), ""}) {
    nav.ResetPosition();
    ASSERT_TRUE(nav.FindElement(anyName));
    EXPECT_EQ(nav.GetAttribute("version"), "1");
    ASSERT_TRUE(nav.IntoElement());
    ASSERT_TRUE(nav.FindElement(anyName));  // first BHO, white space skipped
    ASSERT_TRUE(nav.FindElement(anyName));  // second BHO, comment skipped
    ASSERT_TRUE(nav.IntoElement());
    // The first child of the second entry is its <id>.
    ASSERT_TRUE(nav.FindElement(anyName));
    EXPECT_EQ(nav.GetData(), "{B}");
  }
}

// At the top level only the root is a sibling. A failed search leaves the cursor where it was, so
// the last search still finds the root.
TEST_F(XmlNavigatorTest, TopLevelFindsOnlyTheRootByName) {
  EXPECT_FALSE(nav.FindElement("BHO"));
  EXPECT_FALSE(nav.FindElement("DataRoot"));
  EXPECT_TRUE(nav.FindElement("dataroot"));
}

TEST_F(XmlNavigatorTest, NamesAreCaseSensitiveAndSearchOnlyMovesForward) {
  ASSERT_TRUE(nav.FindElement("dataroot"));
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement("BHO"));
  ASSERT_TRUE(nav.IntoElement());
  // The failed search for "ID" does not move the cursor, so "type" is still ahead of it.
  EXPECT_FALSE(nav.FindElement("ID"));
  ASSERT_TRUE(nav.FindElement("type"));
  EXPECT_FALSE(nav.FindElement("risk"));  // comes before type
  EXPECT_EQ(nav.GetData(), "BHO");        // still on type
  EXPECT_FALSE(nav.FindElement("Link"));
  ASSERT_TRUE(nav.FindElement("link"));
}

TEST_F(XmlNavigatorTest, RepeatedFindVisitsMatchingSiblingsInOrder) {
  ASSERT_TRUE(nav.FindElement("dataroot"));
  ASSERT_TRUE(nav.IntoElement());
  std::vector<std::string> ids;
  while (nav.FindElement("BHO")) {
    // OutOfElement makes the entry current again, so the next FindElement continues after it.
    nav.IntoElement();
    nav.FindElement("id");
    ids.push_back(nav.GetData());
    nav.OutOfElement();
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"{A}", "{B}"}));
}

TEST_F(XmlNavigatorTest, IntoAndOutOfElement) {
  EXPECT_FALSE(nav.IntoElement());   // no current element: nothing moves
  EXPECT_FALSE(nav.OutOfElement());  // at the top
  ASSERT_TRUE(nav.FindElement("dataroot"));
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement("BHO"));
  ASSERT_TRUE(nav.FindElement("BHO"));
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement("type"));
  // Out and back in returns to the same element.
  ASSERT_TRUE(nav.OutOfElement());
  // IntoElement returns to the child position remembered for this entry, which is still <type>.
  ASSERT_TRUE(nav.IntoElement());
  EXPECT_EQ(nav.GetData(), "TB");
  // Into an element without a child position searches from its first child.
  ASSERT_TRUE(nav.OutOfElement());
  ASSERT_TRUE(nav.OutOfElement());  // current is dataroot again
  EXPECT_FALSE(nav.OutOfElement());
  // Clearing dataroot's child position makes IntoElement search from its first child again, so
  // FindElement finds the first entry. That entry was never entered, so its first child is {A}.
  nav.ResetChildPosition();
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement());
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement());
  EXPECT_EQ(nav.GetData(), "{A}");
}

TEST_F(XmlNavigatorTest, GetDataAndAttributeEdgeCases) {
  EXPECT_EQ(nav.GetData(), "");  // no current element
  ASSERT_TRUE(nav.FindElement("dataroot"));
  // A missing attribute reads as empty. Having no current element at all raises an error instead.
  EXPECT_EQ(nav.GetAttribute("missing"), "");
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement("BHO"));
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement("desc"));
  EXPECT_EQ(nav.GetData(), "");  // <desc></desc>
  ASSERT_TRUE(nav.FindElement("link"));
  EXPECT_EQ(nav.GetData(), "");  // <link/>
  ASSERT_TRUE(nav.OutOfElement());
  ASSERT_TRUE(nav.FindElement("BHO"));
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement("desc"));
  // CDATA and entity references come out as plain text; the trailing blank stays.
  EXPECT_EQ(nav.GetData(), "a <b> & c \"q\" ");
}

TEST(XmlNavigatorBuild, BuildsTheResultsDocumentInCallOrder) {
  XmlNavigator nav;
  // On an empty navigator, AddElement creates the root and makes it current, and each later
  // AddElement makes its new element current.
  ASSERT_TRUE(nav.AddElement("BrowserHelperObjects"));
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.AddElement("BHO"));
  ASSERT_TRUE(nav.SetAttribute("id", "first"));
  ASSERT_TRUE(nav.SetAttribute("risk", "L"));
  ASSERT_TRUE(nav.SetAttribute("risk", "X"));  // replaced, not doubled
  ASSERT_TRUE(nav.AddElement("BHO"));
  ASSERT_TRUE(nav.SetAttribute("id", "second"));
  // After OutOfElement the root is current again, and no attribute was set on it.
  ASSERT_TRUE(nav.OutOfElement());
  EXPECT_FALSE(nav.HasAttribute("id"));  // the root carries nothing

  nav.ResetPosition();
  ASSERT_TRUE(nav.FindElement("BrowserHelperObjects"));
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement("BHO"));
  EXPECT_EQ(nav.GetAttribute("id"), "first");
  EXPECT_EQ(nav.GetAttribute("risk"), "X");
  ASSERT_TRUE(nav.FindElement("BHO"));
  EXPECT_EQ(nav.GetAttribute("id"), "second");
  EXPECT_FALSE(nav.FindElement("BHO"));
}

TEST(XmlNavigatorBuild, AddElementInsertsDirectlyAfterTheCurrentElement) {
  XmlNavigator nav;
  ASSERT_TRUE(nav.SetDocument("<r><a/><c/></r>"));
  ASSERT_TRUE(nav.FindElement("r"));
  ASSERT_TRUE(nav.IntoElement());
  ASSERT_TRUE(nav.FindElement("a"));
  // The new element goes directly after the current <a>, not at the end of the children.
  ASSERT_TRUE(nav.AddElement("b"));
  // Forward-only searches succeed only in document order a, b, c.
  nav.ResetPosition();
  nav.FindElement("r");
  nav.IntoElement();
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(nav.FindElement(name)) << name;
}

TEST(XmlNavigatorBuild, SetAttributeWithoutCurrentElementFails) {
  XmlNavigator nav;
  EXPECT_FALSE(nav.SetAttribute("id", "x"));
}

// An empty text or a null pointer loads an empty document. Any malformed text fails and leaves an
// empty document, even over one that was loaded before.
TEST(XmlNavigatorDocument, EmptyAndMalformedTexts) {
  XmlNavigator nav;
  ASSERT_TRUE(nav.SetDocument("<r/>"));
  EXPECT_TRUE(nav.SetDocument(""));
  EXPECT_FALSE(nav.FindElement());
  EXPECT_TRUE(nav.SetDocument(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(nav.FindElement());

  for (const char* bad :
       {"<r>", "<r></s>", "plain text", "<a/><b/>", "<r/>trailing", "<?xml version=\"1.0\"?>",
        "lead<r/>", "<!--c--><?xml version=\"1.0\"?><r/>"}) {
    // Reloading <r/> each time shows that the failure clears a document that had content.
    ASSERT_TRUE(nav.SetDocument("<r/>"));
    EXPECT_FALSE(nav.SetDocument(bad)) << bad;
    EXPECT_FALSE(nav.FindElement()) << bad;  // an empty document afterwards
  }
}

TEST(XmlNavigatorDocument, NonAsciiBytesPassThroughUnchanged) {
  XmlNavigator nav;
  const std::string desc = "Caf\xC3\xA9 \xE2\x84\xA2";
  ASSERT_TRUE(nav.SetDocument("<r><d>" + desc + "</d></r>"));
  nav.FindElement("r");
  nav.IntoElement();
  nav.FindElement("d");
  EXPECT_EQ(nav.GetData(), desc);
  // Tab and carriage return in an attribute value come back unchanged, as does a non-ASCII
  // attribute name.
  ASSERT_TRUE(nav.SetAttribute("name\xC3\xA9", "tab\there\rcr"));
  EXPECT_EQ(nav.GetAttribute("name\xC3\xA9"), "tab\there\rcr");
}

TEST(XmlNavigatorErrors, RaisedErrorsCarryTheirCode) {
  XmlNavigator nav;
  ASSERT_TRUE(nav.SetDocument("<r/>"));
  try {
    nav.GetAttribute("id");  // no current element
    FAIL() << "expected an XmlError";
  } catch (const XmlError& error) {
    EXPECT_EQ(error.Code(), kEPointer);
  }
  // A second root element is refused by the DOM.
  ASSERT_TRUE(nav.FindElement("r"));
  EXPECT_THROW(nav.AddElement("s"), XmlError);
  nav.ResetPosition();
  // With no current element, AddElement adds at the top level, which already holds the root.
  EXPECT_THROW(nav.AddElement("s"), XmlError);
  ASSERT_TRUE(nav.FindElement("r"));
  ASSERT_TRUE(nav.IntoElement());
  // A name containing a space is not a valid element name.
  EXPECT_THROW(nav.AddElement("bad name"), XmlError);
}

// Overrides the document-creation hook, so SetDocument sees the chosen failure and gets no
// document.
class FailingNavigator : public XmlNavigator {
 public:
  FailingNavigator(Notifier* notifier, Result failure)
      : XmlNavigator(notifier), m_failure(failure) {}

 protected:
  Result NewDocument(std::unique_ptr<dom::Document>*) override { return m_failure; }

 private:
  Result m_failure;
};

TEST(XmlNavigatorErrors, DocumentCreationFailureIsShownAndLeavesNoDocument) {
  struct Case {
    Result failure;
    const char* message;
  };
  // A class-not-registered failure and any other creation failure are shown with different
  // messages.
  for (const Case& c : {Case{kRegdbEClassNotReg, "MSXML not registered"},
                        Case{kEOutOfMemory, "Unable to create MSXML instance"}}) {
    RecordingNotifier notifier;
    FailingNavigator nav(&notifier, c.failure);
    EXPECT_FALSE(nav.SetDocument(""));
    ASSERT_EQ(notifier.messages, std::vector<std::string>{c.message});
    // Without a document every operation that needs one raises E_POINTER.
    try {
      // The first failed creation returns false after showing its message. Without a document,
      // this second call raises E_POINTER instead.
      nav.SetDocument("<r/>");
      FAIL();
    } catch (const XmlError& error) {
      EXPECT_EQ(error.Code(), kEPointer);
    }
    EXPECT_THROW(nav.FindElement("r"), XmlError);
    EXPECT_THROW(nav.AddElement("r"), XmlError);
    // Unlike FindElement and AddElement, IntoElement reports having no document by returning false
    // rather than raising.
    EXPECT_FALSE(nav.IntoElement());
  }
}

}  // namespace
}  // namespace pw
