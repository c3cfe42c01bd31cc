"""Seeds of the workbook fuzzer (tests/data/fuzz/workbook/): a workbook openpyxl writes with
every property the model reads, and part texts that the fuzzer also places as the worksheet,
styles and comments parts of a package. Run from the repository root."""
import os
import subprocess
import sys

OUT = os.path.join("tests", "data", "fuzz", "workbook")
os.makedirs(OUT, exist_ok=True)
subprocess.run([sys.executable, os.path.join("tests", "tools", "xlsx_probe.py"), "make",
                os.path.join(OUT, "openpyxl_full.xlsx")], check=True)

PARTS = {
    "sheet.xml": '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                 '<sheetViews><sheetView><pane xSplit="1" ySplit="2" topLeftCell="B3" state="frozen"/></sheetView>'
                 '</sheetViews><sheetFormatPr defaultColWidth="10" defaultRowHeight="14"/>'
                 '<cols><col min="2" max="4" width="12" hidden="1"/></cols><sheetData>'
                 '<row r="1" ht="20" hidden="1"><c r="A1" s="1"><v>1.5</v></c><c r="B1" t="b"><v>1</v></c>'
                 '<c r="C1" t="e"><v>#DIV/0!</v></c><c r="D1" t="inlineStr"><is><r><t>a</t></r><t>b</t></is></c>'
                 '<c r="E1" t="str"><f>A1</f><v>x</v></c><c r="F1" t="d"><v>2024-01-02T03:04:05</v></c></row>'
                 '</sheetData><mergeCells><mergeCell ref="A3:B4"/></mergeCells>'
                 '<hyperlinks><hyperlink ref="A1" r:id="rId1"/><hyperlink ref="B1" location="S!A1"/></hyperlinks>'
                 '</worksheet>',
    "styles.xml": '<styleSheet><numFmts><numFmt numFmtId="164" formatCode="0.0%"/></numFmts>'
                  '<fonts><font><b/><i val="0"/><u/><vertAlign val="subscript"/><sz val="9"/>'
                  '<color rgb="FF102030" tint="0.5"/><name val="A"/><family val="2"/></font></fonts>'
                  '<fills><fill><patternFill patternType="solid"><fgColor indexed="5"/><bgColor auto="1"/>'
                  '</patternFill></fill><fill><gradientFill type="path" left="0.5"><stop position="0">'
                  '<color theme="1"/></stop></gradientFill></fill></fills>'
                  '<borders><border diagonalUp="1"><start style="thin"/><end/><top style="mediumDashDot">'
                  '<color rgb="FF00FF00"/></top><diagonal style="hair"/></border></borders>'
                  '<cellXfs><xf numFmtId="164" fontId="0" fillId="1" borderId="0"><alignment horizontal="fill" '
                  'vertical="justify" textRotation="255" wrapText="true" indent="3"/><protection locked="0"/>'
                  '</xf></cellXfs></styleSheet>',
    "comments.xml": '<comments><authors><author>x</author><author>y</author></authors><commentList>'
                    '<comment ref="A1" authorId="1"><text><r><t>rich</t></r><t> plain</t></text></comment>'
                    '<comment ref="B2" authorId="9"><text><t>z</t></text></comment></commentList></comments>',
}
for name, text in PARTS.items():
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        f.write(text)
