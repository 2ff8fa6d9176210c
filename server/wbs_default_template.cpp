#include "server/wbs_default_template.h"

// Sections of a ".tpl" text: a line that begins with '[' starts a section, so no line of
// the markup below begins with one.
const char* const wbsDefaultTemplateText = R"TPL([STD_STYLE]
body {
  margin: 0;
  padding: 0;
  background: #f4f4f0;
  color: #222;
  font-family: Verdana, Arial, Helvetica, sans-serif;
  font-size: 13px;
}
a { color: #1a4f8b; text-decoration: none; }
a:hover { text-decoration: underline; }
td, th { padding: 2px 6px; text-align: left; vertical-align: top; border-bottom: 1px solid #ddd; }
th { background: #e4e4dc; }
pre { white-space: pre-wrap; word-wrap: break-word; }
.container { width: 680px; margin: 10px auto; padding: 10px; background: #fff; border: 1px solid #ccc; }
.header { padding: 4px 0 8px 0; border-bottom: 2px solid #1a4f8b; font-size: 18px; font-weight: bold; }
.intro { margin: 10px 0; padding: 6px; background: #eef2f8; }
.section { margin: 10px 0; }
ul.links { margin: 4px 0; padding-left: 18px; }
ul.links li { margin: 2px 0; }
[ERR_PAGE]
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en">
<head>
<title>$$(ERR_STATUS)</title>
<style type="text/css">
$$(STD_STYLE)
</style>
</head>
<body>
<div class="container">
<h1 class="header">$$(ERR_STATUS)</h1>
<p>$$(ERR_MSG)</p>
<pre>$$(ERR_URL)</pre>
</div>
</body>
</html>
[REDIRECT_PAGE]
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en">
<head>
<title>$$(REDIRECT_STATUS)</title>
<style type="text/css">
$$(STD_STYLE)
</style>
</head>
<body>
<div class="container">
<h1 class="header">$$(REDIRECT_STATUS)</h1>
<p>This page has moved to:</p>
<pre>$$(REDIRECT_LINK)</pre>
</div>
</body>
</html>
)TPL";
