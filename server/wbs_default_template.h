// The built-in page template of the web server (a ".tpl" text, qou_macro_gen.h), which
// the standard handlers give WbsTemplate::configure when their configuration names no
// "templateFile".
#pragma once

// The built-in default text of the standard error, rewrite and status handlers: the
// style sheet STD_STYLE and the pages ERR_PAGE, REDIRECT_PAGE and STATUS_PAGE (with its
// STATUS_* sections and the access log's two filter forms, whose scripts are inline),
// XHTML 1.0 Strict. The handlers set ERR_STATUS, ERR_MSG and ERR_URL, REDIRECT_STATUS
// and REDIRECT_LINK, or the STATUS_* variables, before they expand a page.
extern const char* const wbsDefaultTemplateText;
