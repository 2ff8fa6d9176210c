// The built-in page template of the web server (a ".tpl" text, qou_macro_gen.h), which
// the standard handlers give WbsTemplate::configure when their configuration names no
// "templateFile".
#pragma once

// The built-in default text of the standard error, rewrite and status handlers: the
// style sheet STD_STYLE and the pages ERR_PAGE and REDIRECT_PAGE, XHTML 1.0 Strict. The
// handlers set ERR_STATUS, ERR_MSG and ERR_URL, or REDIRECT_STATUS and REDIRECT_LINK,
// before they expand a page.
extern const char* const wbsDefaultTemplateText;
