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
[STATUS_PAGE]
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en">
<head>
<title>Server Status$$(STATUS_PAGE_TITLE)</title>
<style type="text/css">
$$(STD_STYLE)
.statusLinkList { margin: 4px 0; padding: 0; list-style: none; }
.statusLinkList li { display: inline; margin-right: 12px; }
</style>
</head>
<body>
$$(STATUS_BODY)
</body>
</html>
[STATUS_HOME_PAGE]
<div class="container">
<h1 class="header"><a href="$$(STATUS_SITE_HOME_LINK)">Server Status</a>$$(STATUS_PAGE_TITLE)</h1>
$$(STATUS_BODY_SECTIONS)
</div>
[STATUS_INTRO_SECTION]
<div class="intro">
$$(STATUS_INTRO_MESSAGE)
</div>
[STATUS_BODY_SECTION]
<div class="section">
$$(STATUS_SECTION_CONTENT)
</div>
[STATUS_ACCESS_LOG_SELECT_RECORD]
<form id="statusRecordForm" method="get" action="access_log">
<p>
<label><input type="checkbox" name="noBots" value="true"/> No bots</label>
<label><input type="checkbox" name="botsOnly" value="true"/> Bots only</label>
<label><input type="checkbox" name="noBoring" value="true"/> No boring</label>
<label><input type="checkbox" name="noSelf" value="true"/> No self</label>
<label><input type="checkbox" name="hasReferrer" value="true"/> Has referrer</label>
</p>
<p>
<label>Response code <input type="text" name="responseCode" size="4"/></label>
<label>Method <input type="text" name="method" size="7"/></label>
<input type="submit" id="statusRecordSubmit" value="Show"/>
</p>
</form>
<script type="text/javascript">
// Empty fields are left out of the query, so that they filter nothing.
document.getElementById("statusRecordForm").addEventListener("submit", function () {
  var fields = this.querySelectorAll("input[type=text]");
  for (var i = 0; i < fields.length; ++i) {
    if (fields[i].value === "") { fields[i].disabled = true; }
  }
});
</script>
[STATUS_ACCESS_LOG_SELECT_COLUMN]
<form id="statusColumnForm" action="#">
<p>Columns:
<label><input type="checkbox" value="1" checked="checked"/> Date</label>
<label><input type="checkbox" value="2" checked="checked"/> Address</label>
<label><input type="checkbox" value="3" checked="checked"/> Host</label>
<label><input type="checkbox" value="4" checked="checked"/> Method</label>
<label><input type="checkbox" value="5" checked="checked"/> Code</label>
<label><input type="checkbox" value="6" checked="checked"/> Handler</label>
<label><input type="checkbox" value="7" checked="checked"/> Path</label>
<label><input type="checkbox" value="8" checked="checked"/> Agent</label>
<label><input type="checkbox" value="9" checked="checked"/> Referrer</label>
</p>
</form>
<script type="text/javascript">
// A column that is unticked is hidden in every row of the log table.
document.getElementById("statusColumnForm").addEventListener("change", function (event) {
  var cells = document.querySelectorAll("table tr td:nth-child(" + event.target.value + ")");
  for (var i = 0; i < cells.length; ++i) {
    cells[i].style.display = event.target.checked ? "" : "none";
  }
});
</script>
)TPL";
