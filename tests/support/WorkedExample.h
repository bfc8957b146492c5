#pragma once

#include <string>

namespace ov8::samples {

// The answer to a search with one WebLinks record (id 1234, "Volcano World", link "L",
// "Eruptions and lava", subject "Volcanoes") for the display name "Hillcrest Library", engine
// port 16007, virtual library 3, stamped at 4005991800.
inline const std::string kWorkedExampleBody =
    "<root changed=\"4005991800\" source=\"Hillcrest Library\" count=\"1\">\r\n"
    "  <result ID=\"6001234\" CC=\"6001234\" LibID=\"-16007\" LibMkr=\"Hillcrest Library\" "
    "LocID=\"-16007\" LocMkr=\"Hillcrest Library\" Status=\"6\">\r\n"
    "    <library>3</library>\r\n"
    "    <location>3</location>\r\n"
    "    <TheGMD>Hillcrest Library</TheGMD>\r\n"
    "    <ID>6001234</ID>\r\n"
    "    <dewey>ZTWL-1234</dewey>\r\n"
    "    <title>Volcano World</title>\r\n"
    "    <url>L</url>\r\n"
    "    <notes>Eruptions and lava</notes>\r\n"
    "    <TheSubject>Volcanoes</TheSubject>\r\n"
    "  </result>\r\n"
    "</root>\r\n";

}  // namespace ov8::samples
