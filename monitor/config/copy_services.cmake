# Copies a services file, turning tabs into spaces (the reader splits columns at spaces only).
file(READ ${IN} content)
string(REPLACE "\t" " " content "${content}")
file(WRITE ${OUT}.tmp "${content}")
file(RENAME ${OUT}.tmp ${OUT})
