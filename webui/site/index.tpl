[PAGE]
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Zindles</title>
<link rel="stylesheet" href="/webui.css">
</head>
<body>
<div class="container">
$$(BODY)
</div>
</body>
</html>
[INDEX_PAGE]
<h1>Zindles</h1>
<p>The Zindles inserted now, on $$(REQ_HOST):</p>
<ul id="zindles">
$$(INDEX_ZINDLE_SECTION)</ul>
[INDEX_ZINDLE_ITEM]
<li class="zindle">$$(INDEX_ZINDLE_ITEM_LINK) <span class="serial">$$(INDEX_ZINDLE_ITEM_SERIAL)</span></li>
[INDEX_ZINDLE_NONE]
<li class="none">No Zindle is inserted.</li>
