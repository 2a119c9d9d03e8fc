gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=pdfwrite -sOutputFile=current.pdf current.ps
status=$?
[ "$status" -eq 0 ] || rm -f current.pdf
rm -f file.nfo
exit "$status"
