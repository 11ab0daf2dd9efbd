/* kernel32 on the hosted platform: the system message table's texts in the
 * languages of the program's string table, for the codes that process
 * creation and shell execution can end in, that is, every code the launcher
 * can report.
 *
 * Each language's texts stand in the order of text_ids; a code without a
 * text here reads in English. Hebrew reads the English texts, as the
 * launcher's Hebrew messages do, so that a report stays in one language.
 *
 * No native speaker has checked any of these translations: every language
 * below, all its texts. DEVELOPERS.md lists them under "Translations to
 * review"; a reviewer who checks a language notes it there. */

#include <windows.h>
#include <hosted/error.h>
#include <hosted/locale.h>

#include <stddef.h>

// Holds the hosted system's error messages in translation and picks the one that suits a user's
// languages. A list of error codes fixes an order, a string array for each translated language
// follows it, and a table ties language identifiers to those arrays. A lookup goes from identifier
// to table row, then from error code to position, and reads the string there. The caller brings
// the English text, which is handed back for languages that read English and when no preferred
// language has a text. The data is constant, so calls may come in any order.
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

namespace {

// The position of a code here is the index of its text in every language array, so a code added,
// removed or moved here needs the same change at the same place in each array. The 22 codes are
// searched one by one, so they need not be sorted: ERROR_PROCESS_ABORTED stands last although its
// number is smaller than some before it. A code listed twice would only ever yield the text at its
// first position.
const DWORD text_ids[] = {
    ERROR_FILE_NOT_FOUND,      ERROR_PATH_NOT_FOUND,    ERROR_TOO_MANY_OPEN_FILES,
    ERROR_ACCESS_DENIED,       ERROR_INVALID_HANDLE,    ERROR_NOT_ENOUGH_MEMORY,
    ERROR_INVALID_DATA,        ERROR_OUTOFMEMORY,       ERROR_GEN_FAILURE,
    ERROR_SHARING_VIOLATION,   ERROR_NOT_SUPPORTED,     ERROR_INVALID_PARAMETER,
    ERROR_INVALID_NAME,        ERROR_BAD_EXE_FORMAT,    ERROR_FILENAME_EXCED_RANGE,
    ERROR_DIRECTORY,           ERROR_OPERATION_ABORTED, ERROR_NO_ASSOCIATION,
    ERROR_NO_SYSTEM_RESOURCES, ERROR_NOT_ENOUGH_QUOTA,  ERROR_CANT_RESOLVE_FILENAME,
    ERROR_PROCESS_ABORTED,
};

/* A language and its texts in the order of text_ids; null texts are the
 * English ones. */
struct text_language {
    // A plain primary language such as 0x0007 also answers for its regional forms, while a value
    // with a sublanguage such as 0x0416 is first tried as an exact match. The primary language is
    // the low 10 bits and the sublanguage the high 6.
    LANGID lang;
    // Points at the first string of an array and carries no length, so the reader counts by
    // text_ids. That holds only while the array has as many entries, which the static assertions
    // below the table enforce.
    const WCHAR *const *texts;
};

// Ten of the 22 texts carry %1, at indexes 0 to 3, 9, 12 to 14, 17 and 20, and the other languages
// have it at the same indexes. Nothing here fills it in; callers receive it as it stands. These
// strings are stored in reading order, so an editor that lays out right-to-left text may show %1
// or the closing newline somewhere other than where it sits in the string.
const WCHAR *const arabic[] = {
    u"تعذّر العثور على الملف %1.\n",
    u"تعذّر العثور على مسار %1.\n",
    u"توجد ملفات مفتوحة كثيرة جدًا لفتح %1.\n",
    u"تم رفض الوصول إلى %1.\n",
    u"المؤشر غير صالح.\n",
    u"لا توجد ذاكرة كافية لإكمال العملية.\n",
    u"البيانات غير صالحة.\n",
    u"نفدت ذاكرة النظام أثناء هذه العملية.\n",
    u"أبلغ النظام عن خطأ لم يتمكن من تحديده.\n",
    u"الملف %1 قيد الاستخدام من قبل عملية أخرى.\n",
    u"هذا الطلب غير مدعوم.\n",
    u"إحدى المعلمات غير صالحة.\n",
    u"الاسم %1 ليس اسم ملف أو دليل أو وحدة تخزين صالحًا.\n",
    u"%1 ليس برنامجًا يمكن لهذا النظام تشغيله.\n",
    u"الاسم %1 طويل جدًا.\n",
    u"اسم الدليل غير صالح.\n",
    u"تمت مقاطعة العملية.\n",
    u"لا يوجد تطبيق مرتبط بـ %1 لهذه العملية.\n",
    u"لا توجد موارد نظام كافية لإكمال العملية.\n",
    u"الحصة صغيرة جدًا لإكمال العملية.\n",
    u"تعذّر تحليل الاسم %1.\n",
    u"انتهت العملية بشكل غير متوقع.\n",
};

// The u prefix makes these UTF-16 literals of type char16_t, so the arrays compile only where
// WCHAR is that same type. Each text ends in its own newline, which a replacement text has to keep
// to match the rest.
const WCHAR *const catalan[] = {
    u"No s'ha trobat el fitxer %1.\n",
    u"No s'ha trobat el camí de %1.\n",
    u"Hi ha massa fitxers oberts per obrir %1.\n",
    u"S'ha denegat l'accés a %1.\n",
    u"L'identificador no és vàlid.\n",
    u"No hi ha prou memòria per completar l'operació.\n",
    u"Les dades no són vàlides.\n",
    u"El sistema s'ha quedat sense memòria per a aquesta operació.\n",
    u"El sistema ha informat d'un error que no ha pogut identificar.\n",
    u"Un altre procés està utilitzant el fitxer %1.\n",
    u"Aquesta sol·licitud no és compatible.\n",
    u"Un paràmetre no és vàlid.\n",
    u"El nom %1 no és un nom de fitxer, directori o volum vàlid.\n",
    u"%1 no és un programa que aquest sistema pugui executar.\n",
    u"El nom %1 és massa llarg.\n",
    u"El nom del directori no és vàlid.\n",
    u"S'ha interromput l'operació.\n",
    u"No hi ha cap aplicació associada a %1 per a aquesta operació.\n",
    u"No hi ha prou recursos del sistema per completar l'operació.\n",
    u"La quota és insuficient per completar l'operació.\n",
    u"No s'ha pogut resoldre el nom %1.\n",
    u"El procés ha acabat de manera inesperada.\n",
};

const WCHAR *const czech[] = {
    u"Soubor %1 nebyl nalezen.\n",
    u"Cesta k %1 nebyla nalezena.\n",
    u"Je otevřeno příliš mnoho souborů, aby bylo možné otevřít %1.\n",
    u"Přístup k %1 byl odepřen.\n",
    u"Popisovač je neplatný.\n",
    u"K dokončení operace není dostatek paměti.\n",
    u"Data jsou neplatná.\n",
    u"Systému při této operaci došla paměť.\n",
    u"Systém ohlásil chybu, kterou nedokázal určit.\n",
    u"Soubor %1 používá jiný proces.\n",
    u"Tento požadavek není podporován.\n",
    u"Parametr je neplatný.\n",
    u"Název %1 není platný název souboru, adresáře ani svazku.\n",
    u"%1 není program, který tento systém dokáže spustit.\n",
    u"Název %1 je příliš dlouhý.\n",
    u"Název adresáře je neplatný.\n",
    u"Operace byla přerušena.\n",
    u"K %1 není pro tuto operaci přiřazena žádná aplikace.\n",
    u"K dokončení operace není dostatek systémových prostředků.\n",
    u"Kvóta nestačí k dokončení operace.\n",
    u"Název %1 nelze přeložit.\n",
    u"Proces neočekávaně skončil.\n",
};

const WCHAR *const danish[] = {
    u"Filen %1 blev ikke fundet.\n",
    u"Stien til %1 blev ikke fundet.\n",
    u"Der er for mange åbne filer til at åbne %1.\n",
    u"Adgang til %1 blev nægtet.\n",
    u"Handlen er ugyldig.\n",
    u"Der er ikke nok hukommelse til at fuldføre handlingen.\n",
    u"Dataene er ugyldige.\n",
    u"Systemet løb tør for hukommelse under denne handling.\n",
    u"Systemet rapporterede en fejl, som det ikke kunne navngive.\n",
    u"Filen %1 bruges af en anden proces.\n",
    u"Denne anmodning understøttes ikke.\n",
    u"En parameter er ugyldig.\n",
    u"Navnet %1 er ikke et gyldigt fil-, mappe- eller diskenhedsnavn.\n",
    u"%1 er ikke et program, som dette system kan køre.\n",
    u"Navnet %1 er for langt.\n",
    u"Mappenavnet er ugyldigt.\n",
    u"Handlingen blev afbrudt.\n",
    u"Der er ikke knyttet noget program til %1 for denne handling.\n",
    u"Der er ikke nok systemressourcer til at fuldføre handlingen.\n",
    u"Kvoten er for lille til at fuldføre handlingen.\n",
    u"Navnet %1 kunne ikke slås op.\n",
    u"Processen sluttede uventet.\n",
};

// As an example of the indexing, ERROR_BAD_EXE_FORMAT is at index 13 of text_ids, and index 13
// here is the text saying that %1 is not a program this system can run. Swapping two strings would
// still compile and would report the wrong error.
const WCHAR *const german[] = {
    u"Die Datei %1 wurde nicht gefunden.\n",
    u"Der Pfad von %1 wurde nicht gefunden.\n",
    u"Es sind zu viele Dateien geöffnet, um %1 zu öffnen.\n",
    u"Der Zugriff auf %1 wurde verweigert.\n",
    u"Das Handle ist ungültig.\n",
    u"Es ist nicht genügend Arbeitsspeicher verfügbar, um den Vorgang abzuschließen.\n",
    u"Die Daten sind ungültig.\n",
    u"Dem System ist bei diesem Vorgang der Arbeitsspeicher ausgegangen.\n",
    u"Das System hat einen Fehler gemeldet, den es nicht benennen konnte.\n",
    u"Die Datei %1 wird von einem anderen Prozess verwendet.\n",
    u"Diese Anforderung wird nicht unterstützt.\n",
    u"Ein Parameter ist ungültig.\n",
    u"Der Name %1 ist kein gültiger Datei-, Verzeichnis- oder Datenträgername.\n",
    u"%1 ist kein Programm, das dieses System ausführen kann.\n",
    u"Der Name %1 ist zu lang.\n",
    u"Der Verzeichnisname ist ungültig.\n",
    u"Der Vorgang wurde unterbrochen.\n",
    u"Für diesen Vorgang ist %1 keine Anwendung zugeordnet.\n",
    u"Es sind nicht genügend Systemressourcen verfügbar, um den Vorgang abzuschließen.\n",
    u"Das Kontingent reicht nicht aus, um den Vorgang abzuschließen.\n",
    u"Der Name %1 konnte nicht aufgelöst werden.\n",
    u"Der Prozess wurde unerwartet beendet.\n",
};

// Listed under the plain primary language 0x000a, so these texts serve every Spanish region: both
// 0x080a and 0x0c0a reduce to 0x000a. The wording therefore has to suit them all.
const WCHAR *const spanish[] = {
    u"No se encontró el archivo %1.\n",
    u"No se encontró la ruta de %1.\n",
    u"Hay demasiados archivos abiertos para abrir %1.\n",
    u"Se denegó el acceso a %1.\n",
    u"El identificador no es válido.\n",
    u"No hay memoria suficiente para completar la operación.\n",
    u"Los datos no son válidos.\n",
    u"El sistema se quedó sin memoria para esta operación.\n",
    u"El sistema notificó un error que no pudo identificar.\n",
    u"Otro proceso está utilizando el archivo %1.\n",
    u"Esta solicitud no es compatible.\n",
    u"Un parámetro no es válido.\n",
    u"El nombre %1 no es un nombre de archivo, directorio o volumen válido.\n",
    u"%1 no es un programa que este sistema pueda ejecutar.\n",
    u"El nombre %1 es demasiado largo.\n",
    u"El nombre del directorio no es válido.\n",
    u"Se interrumpió la operación.\n",
    u"No hay ninguna aplicación asociada a %1 para esta operación.\n",
    u"No hay suficientes recursos del sistema para completar la operación.\n",
    u"La cuota es insuficiente para completar la operación.\n",
    u"No se pudo resolver el nombre %1.\n",
    u"El proceso terminó de forma inesperada.\n",
};

// Finnish marks case on the noun, and a file name put in for %1 cannot be inflected. Several texts
// therefore let a word before it, such as "Tiedostoa" or "kohteeseen", carry the ending; keep such
// words when rewording.
const WCHAR *const finnish[] = {
    u"Tiedostoa %1 ei löytynyt.\n",
    u"Kohteen %1 polkua ei löytynyt.\n",
    u"Avoimia tiedostoja on liian monta, jotta %1 voitaisiin avata.\n",
    u"Pääsy kohteeseen %1 evättiin.\n",
    u"Kahva ei kelpaa.\n",
    u"Muisti ei riitä toiminnon suorittamiseen.\n",
    u"Tiedot eivät kelpaa.\n",
    u"Järjestelmän muisti loppui tämän toiminnon aikana.\n",
    u"Järjestelmä ilmoitti virheestä, jota se ei osannut nimetä.\n",
    u"Tiedosto %1 on toisen prosessin käytössä.\n",
    u"Tätä pyyntöä ei tueta.\n",
    u"Parametri ei kelpaa.\n",
    u"Nimi %1 ei ole kelvollinen tiedoston, hakemiston tai taltion nimi.\n",
    u"%1 ei ole ohjelma, jota tämä järjestelmä voi suorittaa.\n",
    u"Nimi %1 on liian pitkä.\n",
    u"Hakemiston nimi ei kelpaa.\n",
    u"Toiminto keskeytettiin.\n",
    u"Kohteeseen %1 ei ole liitetty sovellusta tätä toimintoa varten.\n",
    u"Järjestelmäresurssit eivät riitä toiminnon suorittamiseen.\n",
    u"Kiintiö ei riitä toiminnon suorittamiseen.\n",
    u"Nimeä %1 ei voitu selvittää.\n",
    u"Prosessi päättyi odottamatta.\n",
};

// Also shared by all regions of its language, since 0x040c and 0x0c0c both reduce to 0x000c. The
// position of %1 in a sentence is free: it opens the text at index 13 and closes the one at index
// 0.
const WCHAR *const french[] = {
    u"Le fichier %1 est introuvable.\n",
    u"Le chemin de %1 est introuvable.\n",
    u"Trop de fichiers sont ouverts pour ouvrir %1.\n",
    u"L'accès à %1 a été refusé.\n",
    u"Le handle n'est pas valide.\n",
    u"La mémoire est insuffisante pour terminer l'opération.\n",
    u"Les données ne sont pas valides.\n",
    u"Le système a manqué de mémoire pour cette opération.\n",
    u"Le système a signalé une défaillance qu'il n'a pas pu identifier.\n",
    u"Le fichier %1 est utilisé par un autre processus.\n",
    u"Cette requête n'est pas prise en charge.\n",
    u"Un paramètre n'est pas valide.\n",
    u"Le nom %1 n'est pas un nom de fichier, de répertoire ou de volume valide.\n",
    u"%1 n'est pas un programme que ce système peut exécuter.\n",
    u"Le nom %1 est trop long.\n",
    u"Le nom du répertoire n'est pas valide.\n",
    u"L'opération a été interrompue.\n",
    u"Aucune application n'est associée à %1 pour cette opération.\n",
    u"Les ressources système sont insuffisantes pour terminer l'opération.\n",
    u"Le quota est insuffisant pour terminer l'opération.\n",
    u"Le nom %1 n'a pas pu être résolu.\n",
    u"Le processus s'est terminé de façon inattendue.\n",
};

// The Hungarian article is "a" or "az" depending on the sound that follows, which is unknown until
// %1 is replaced, hence "A(z)". Two texts, at indexes 3 and 17, put the name after a colon
// instead, so that no case ending has to be joined to it.
const WCHAR *const hungarian[] = {
    u"A(z) %1 fájl nem található.\n",
    u"A(z) %1 elérési útja nem található.\n",
    u"Túl sok fájl van megnyitva a(z) %1 megnyitásához.\n",
    u"A hozzáférés a következőhöz megtagadva: %1.\n",
    u"A leíró érvénytelen.\n",
    u"Nincs elég memória a művelet befejezéséhez.\n",
    u"Az adatok érvénytelenek.\n",
    u"A rendszer memóriája elfogyott a művelet közben.\n",
    u"A rendszer olyan hibát jelzett, amelyet nem tudott megnevezni.\n",
    u"A(z) %1 fájlt egy másik folyamat használja.\n",
    u"Ez a kérés nem támogatott.\n",
    u"Egy paraméter érvénytelen.\n",
    u"A(z) %1 név nem érvényes fájl-, könyvtár- vagy kötetnév.\n",
    u"A(z) %1 nem olyan program, amelyet ez a rendszer futtatni tud.\n",
    u"A(z) %1 név túl hosszú.\n",
    u"A könyvtárnév érvénytelen.\n",
    u"A művelet megszakadt.\n",
    u"Ehhez a művelethez nincs alkalmazás társítva a következőhöz: %1.\n",
    u"Nincs elég rendszererőforrás a művelet befejezéséhez.\n",
    u"A kvóta túl kicsi a művelet befejezéséhez.\n",
    u"A(z) %1 név nem oldható fel.\n",
    u"A folyamat váratlanul véget ért.\n",
};

const WCHAR *const italian[] = {
    u"Impossibile trovare il file %1.\n",
    u"Impossibile trovare il percorso di %1.\n",
    u"Troppi file aperti per aprire %1.\n",
    u"Accesso a %1 negato.\n",
    u"L'handle non è valido.\n",
    u"Memoria insufficiente per completare l'operazione.\n",
    u"I dati non sono validi.\n",
    u"Il sistema ha esaurito la memoria per questa operazione.\n",
    u"Il sistema ha segnalato un errore che non è riuscito a identificare.\n",
    u"Il file %1 è in uso da parte di un altro processo.\n",
    u"Questa richiesta non è supportata.\n",
    u"Un parametro non è valido.\n",
    u"Il nome %1 non è un nome di file, directory o volume valido.\n",
    u"%1 non è un programma che questo sistema può eseguire.\n",
    u"Il nome %1 è troppo lungo.\n",
    u"Il nome della directory non è valido.\n",
    u"L'operazione è stata interrotta.\n",
    u"Nessuna applicazione è associata a %1 per questa operazione.\n",
    u"Risorse di sistema insufficienti per completare l'operazione.\n",
    u"La quota è insufficiente per completare l'operazione.\n",
    u"Impossibile risolvere il nome %1.\n",
    u"Il processo è terminato in modo imprevisto.\n",
};

// Japanese puts no spaces between words, so the space after %1 is what keeps a file name from
// running into the particle behind it. Keep it when editing a text.
const WCHAR *const japanese[] = {
    u"ファイル %1 が見つかりません。\n",
    u"%1 のパスが見つかりません。\n",
    u"開いているファイルが多すぎるため、%1 を開けません。\n",
    u"%1 へのアクセスが拒否されました。\n",
    u"ハンドルが無効です。\n",
    u"この操作を完了するのに十分なメモリがありません。\n",
    u"データが無効です。\n",
    u"この操作の途中でシステムのメモリが不足しました。\n",
    u"システムが特定できない障害を報告しました。\n",
    u"ファイル %1 は別のプロセスが使用中です。\n",
    u"この要求はサポートされていません。\n",
    u"パラメーターが無効です。\n",
    u"名前 %1 は有効なファイル名、ディレクトリ名、ボリューム名ではありません。\n",
    u"%1 はこのシステムで実行できるプログラムではありません。\n",
    u"名前 %1 が長すぎます。\n",
    u"ディレクトリ名が無効です。\n",
    u"操作が中断されました。\n",
    u"この操作で %1 に関連付けられたアプリケーションはありません。\n",
    u"この操作を完了するのに十分なシステム リソースがありません。\n",
    u"クォータが不足しているため、操作を完了できません。\n",
    u"名前 %1 を解決できませんでした。\n",
    u"プロセスが予期せず終了しました。\n",
};

// Some Korean particles change with the last sound of the word before them, and that word is
// whatever replaces %1. Both forms are therefore written, as in "을(를)", "은(는)" and "이(가)".
// Particles with a single form, such as "의" and "에", are joined directly to %1.
const WCHAR *const korean[] = {
    u"%1 파일을 찾을 수 없습니다.\n",
    u"%1의 경로를 찾을 수 없습니다.\n",
    u"열려 있는 파일이 너무 많아 %1을(를) 열 수 없습니다.\n",
    u"%1에 대한 액세스가 거부되었습니다.\n",
    u"핸들이 잘못되었습니다.\n",
    u"작업을 완료하는 데 필요한 메모리가 부족합니다.\n",
    u"데이터가 잘못되었습니다.\n",
    u"이 작업 중에 시스템 메모리가 부족해졌습니다.\n",
    u"시스템에서 이름을 알 수 없는 오류를 보고했습니다.\n",
    u"다른 프로세스가 %1 파일을 사용하고 있습니다.\n",
    u"이 요청은 지원되지 않습니다.\n",
    u"매개 변수가 잘못되었습니다.\n",
    u"이름 %1은(는) 올바른 파일, 디렉터리 또는 볼륨 이름이 아닙니다.\n",
    u"%1은(는) 이 시스템에서 실행할 수 있는 프로그램이 아닙니다.\n",
    u"이름 %1이(가) 너무 깁니다.\n",
    u"디렉터리 이름이 잘못되었습니다.\n",
    u"작업이 중단되었습니다.\n",
    u"이 작업에 대해 %1에 연결된 응용 프로그램이 없습니다.\n",
    u"작업을 완료하는 데 필요한 시스템 리소스가 부족합니다.\n",
    u"할당량이 부족하여 작업을 완료할 수 없습니다.\n",
    u"이름 %1을(를) 확인할 수 없습니다.\n",
    u"프로세스가 예기치 않게 종료되었습니다.\n",
};

const WCHAR *const dutch[] = {
    u"Het bestand %1 is niet gevonden.\n",
    u"Het pad van %1 is niet gevonden.\n",
    u"Er zijn te veel bestanden geopend om %1 te openen.\n",
    u"De toegang tot %1 is geweigerd.\n",
    u"De ingang is ongeldig.\n",
    u"Er is onvoldoende geheugen om de bewerking te voltooien.\n",
    u"De gegevens zijn ongeldig.\n",
    u"Het systeem had onvoldoende geheugen voor deze bewerking.\n",
    u"Het systeem heeft een fout gemeld die het niet kon benoemen.\n",
    u"Het bestand %1 wordt door een ander proces gebruikt.\n",
    u"Deze aanvraag wordt niet ondersteund.\n",
    u"Een parameter is ongeldig.\n",
    u"De naam %1 is geen geldige bestands-, map- of volumenaam.\n",
    u"%1 is geen programma dat dit systeem kan uitvoeren.\n",
    u"De naam %1 is te lang.\n",
    u"De mapnaam is ongeldig.\n",
    u"De bewerking is onderbroken.\n",
    u"Er is voor deze bewerking geen toepassing gekoppeld aan %1.\n",
    u"Er zijn onvoldoende systeembronnen om de bewerking te voltooien.\n",
    u"Het quotum is te klein om de bewerking te voltooien.\n",
    u"De naam %1 kan niet worden omgezet.\n",
    u"Het proces is onverwacht beëindigd.\n",
};

const WCHAR *const polish[] = {
    u"Nie można odnaleźć pliku %1.\n",
    u"Nie można odnaleźć ścieżki do %1.\n",
    u"Otwartych jest zbyt wiele plików, aby otworzyć %1.\n",
    u"Odmowa dostępu do %1.\n",
    u"Dojście jest nieprawidłowe.\n",
    u"Za mało pamięci, aby ukończyć operację.\n",
    u"Dane są nieprawidłowe.\n",
    u"Systemowi zabrakło pamięci podczas tej operacji.\n",
    u"System zgłosił błąd, którego nie potrafił określić.\n",
    u"Plik %1 jest używany przez inny proces.\n",
    u"To żądanie nie jest obsługiwane.\n",
    u"Parametr jest nieprawidłowy.\n",
    u"Nazwa %1 nie jest prawidłową nazwą pliku, katalogu ani woluminu.\n",
    u"%1 nie jest programem, który ten system może uruchomić.\n",
    u"Nazwa %1 jest za długa.\n",
    u"Nazwa katalogu jest nieprawidłowa.\n",
    u"Operacja została przerwana.\n",
    u"Z %1 nie jest skojarzona żadna aplikacja dla tej operacji.\n",
    u"Za mało zasobów systemowych, aby ukończyć operację.\n",
    u"Przydział jest za mały, aby ukończyć operację.\n",
    u"Nie można rozpoznać nazwy %1.\n",
    u"Proces zakończył się nieoczekiwanie.\n",
};

// Romanian has the primary language 0x18, which the Asturian row's 0x8018 also has in its low 10
// bits. Its own row is the plain 0x0018, so 0x0418 and other 0x18 identifiers without an exact row
// end up with these texts.
const WCHAR *const romanian[] = {
    u"Fișierul %1 nu a fost găsit.\n",
    u"Calea către %1 nu a fost găsită.\n",
    u"Sunt prea multe fișiere deschise pentru a deschide %1.\n",
    u"Accesul la %1 a fost refuzat.\n",
    u"Descriptorul nu este valid.\n",
    u"Nu există suficientă memorie pentru a finaliza operația.\n",
    u"Datele nu sunt valide.\n",
    u"Sistemul a rămas fără memorie pentru această operație.\n",
    u"Sistemul a raportat o defecțiune pe care nu a putut-o identifica.\n",
    u"Fișierul %1 este utilizat de alt proces.\n",
    u"Această solicitare nu este acceptată.\n",
    u"Un parametru nu este valid.\n",
    u"Numele %1 nu este un nume valid de fișier, director sau volum.\n",
    u"%1 nu este un program pe care acest sistem îl poate rula.\n",
    u"Numele %1 este prea lung.\n",
    u"Numele directorului nu este valid.\n",
    u"Operația a fost întreruptă.\n",
    u"Nicio aplicație nu este asociată cu %1 pentru această operație.\n",
    u"Nu există suficiente resurse de sistem pentru a finaliza operația.\n",
    u"Cota este prea mică pentru a finaliza operația.\n",
    u"Numele %1 nu a putut fi rezolvat.\n",
    u"Procesul s-a încheiat în mod neașteptat.\n",
};

const WCHAR *const russian[] = {
    u"Не удалось найти файл %1.\n",
    u"Не удалось найти путь к %1.\n",
    u"Открыто слишком много файлов, чтобы открыть %1.\n",
    u"Отказано в доступе к %1.\n",
    u"Недопустимый дескриптор.\n",
    u"Недостаточно памяти для завершения операции.\n",
    u"Недопустимые данные.\n",
    u"Системе не хватило памяти для этой операции.\n",
    u"Система сообщила о сбое, который не смогла определить.\n",
    u"Файл %1 используется другим процессом.\n",
    u"Этот запрос не поддерживается.\n",
    u"Недопустимый параметр.\n",
    u"Имя %1 не является допустимым именем файла, каталога или тома.\n",
    u"%1 не является программой, которую может запустить эта система.\n",
    u"Имя %1 слишком длинное.\n",
    u"Недопустимое имя каталога.\n",
    u"Операция была прервана.\n",
    u"Для этой операции с %1 не связано ни одно приложение.\n",
    u"Недостаточно системных ресурсов для завершения операции.\n",
    u"Квоты недостаточно для завершения операции.\n",
    u"Не удалось разрешить имя %1.\n",
    u"Процесс неожиданно завершился.\n",
};

const WCHAR *const croatian[] = {
    u"Datoteka %1 nije pronađena.\n",
    u"Put do %1 nije pronađen.\n",
    u"Otvoreno je previše datoteka za otvaranje %1.\n",
    u"Pristup do %1 je odbijen.\n",
    u"Ručica nije valjana.\n",
    u"Nema dovoljno memorije za dovršetak operacije.\n",
    u"Podaci nisu valjani.\n",
    u"Sustavu je ponestalo memorije za ovu operaciju.\n",
    u"Sustav je prijavio pogrešku koju nije mogao imenovati.\n",
    u"Datoteku %1 koristi drugi proces.\n",
    u"Ovaj zahtjev nije podržan.\n",
    u"Parametar nije valjan.\n",
    u"Naziv %1 nije valjan naziv datoteke, mape ili volumena.\n",
    u"%1 nije program koji ovaj sustav može pokrenuti.\n",
    u"Naziv %1 je predugačak.\n",
    u"Naziv mape nije valjan.\n",
    u"Operacija je prekinuta.\n",
    u"Za ovu operaciju s %1 nije povezana nijedna aplikacija.\n",
    u"Nema dovoljno resursa sustava za dovršetak operacije.\n",
    u"Kvota je premala za dovršetak operacije.\n",
    u"Naziv %1 nije moguće razriješiti.\n",
    u"Proces je neočekivano završio.\n",
};

const WCHAR *const swedish[] = {
    u"Filen %1 hittades inte.\n",
    u"Sökvägen till %1 hittades inte.\n",
    u"För många filer är öppna för att öppna %1.\n",
    u"Åtkomst till %1 nekades.\n",
    u"Referensen är ogiltig.\n",
    u"Det finns inte tillräckligt med minne för att slutföra åtgärden.\n",
    u"Data är ogiltiga.\n",
    u"Systemet fick slut på minne under den här åtgärden.\n",
    u"Systemet rapporterade ett fel som det inte kunde namnge.\n",
    u"Filen %1 används av en annan process.\n",
    u"Begäran stöds inte.\n",
    u"En parameter är ogiltig.\n",
    u"Namnet %1 är inte ett giltigt fil-, katalog- eller volymnamn.\n",
    u"%1 är inte ett program som det här systemet kan köra.\n",
    u"Namnet %1 är för långt.\n",
    u"Katalognamnet är ogiltigt.\n",
    u"Åtgärden avbröts.\n",
    u"Inget program är associerat med %1 för den här åtgärden.\n",
    u"Det finns inte tillräckligt med systemresurser för att slutföra åtgärden.\n",
    u"Kvoten räcker inte för att slutföra åtgärden.\n",
    u"Namnet %1 kunde inte matchas.\n",
    u"Processen avslutades oväntat.\n",
};

// Turkish endings follow the vowels of the word they are joined to, so they cannot be fixed in
// advance for an unknown name. The texts add a noun after %1, such as "dosyası", "öğesine" or
// "adı", to take the ending.
const WCHAR *const turkish[] = {
    u"%1 dosyası bulunamadı.\n",
    u"%1 yolu bulunamadı.\n",
    u"%1 öğesini açmak için çok fazla dosya açık.\n",
    u"%1 öğesine erişim reddedildi.\n",
    u"Tanıtıcı geçersiz.\n",
    u"İşlemi tamamlamak için yeterli bellek yok.\n",
    u"Veriler geçersiz.\n",
    u"Sistemin bu işlem için belleği tükendi.\n",
    u"Sistem, adlandıramadığı bir hata bildirdi.\n",
    u"%1 dosyası başka bir işlem tarafından kullanılıyor.\n",
    u"Bu istek desteklenmiyor.\n",
    u"Bir parametre geçersiz.\n",
    u"%1 adı geçerli bir dosya, dizin veya birim adı değil.\n",
    u"%1, bu sistemin çalıştırabileceği bir program değil.\n",
    u"%1 adı çok uzun.\n",
    u"Dizin adı geçersiz.\n",
    u"İşlem kesintiye uğradı.\n",
    u"Bu işlem için %1 ile ilişkilendirilmiş bir uygulama yok.\n",
    u"İşlemi tamamlamak için yeterli sistem kaynağı yok.\n",
    u"Kota, işlemi tamamlamak için çok küçük.\n",
    u"%1 adı çözümlenemedi.\n",
    u"İşlem beklenmedik şekilde sona erdi.\n",
};

// The apostrophe inside Ukrainian words here is the typographic character, not the ASCII one, so a
// text search for such a word has to use the same character.
const WCHAR *const ukrainian[] = {
    u"Не вдалося знайти файл %1.\n",
    u"Не вдалося знайти шлях до %1.\n",
    u"Відкрито забагато файлів, щоб відкрити %1.\n",
    u"Доступ до %1 заборонено.\n",
    u"Недійсний дескриптор.\n",
    u"Недостатньо пам’яті для завершення операції.\n",
    u"Недійсні дані.\n",
    u"Системі забракло пам’яті для цієї операції.\n",
    u"Система повідомила про збій, який не змогла визначити.\n",
    u"Файл %1 використовується іншим процесом.\n",
    u"Цей запит не підтримується.\n",
    u"Недійсний параметр.\n",
    u"Ім’я %1 не є допустимим ім’ям файлу, каталогу або тому.\n",
    u"%1 не є програмою, яку може запустити ця система.\n",
    u"Ім’я %1 задовге.\n",
    u"Недійсне ім’я каталогу.\n",
    u"Операцію перервано.\n",
    u"Для цієї операції з %1 не пов’язано жодної програми.\n",
    u"Недостатньо системних ресурсів для завершення операції.\n",
    u"Квота замала для завершення операції.\n",
    u"Не вдалося розпізнати ім’я %1.\n",
    u"Процес несподівано завершився.\n",
};

const WCHAR *const slovenian[] = {
    u"Datoteke %1 ni bilo mogoče najti.\n",
    u"Poti do %1 ni bilo mogoče najti.\n",
    u"Odprtih je preveč datotek, da bi bilo mogoče odpreti %1.\n",
    u"Dostop do %1 je bil zavrnjen.\n",
    u"Ročica ni veljavna.\n",
    u"Za dokončanje operacije ni dovolj pomnilnika.\n",
    u"Podatki niso veljavni.\n",
    u"Sistemu je med to operacijo zmanjkalo pomnilnika.\n",
    u"Sistem je sporočil napako, ki je ni znal poimenovati.\n",
    u"Datoteko %1 uporablja drug proces.\n",
    u"Ta zahteva ni podprta.\n",
    u"Parameter ni veljaven.\n",
    u"Ime %1 ni veljavno ime datoteke, mape ali nosilca.\n",
    u"%1 ni program, ki bi ga ta sistem lahko zagnal.\n",
    u"Ime %1 je predolgo.\n",
    u"Ime mape ni veljavno.\n",
    u"Operacija je bila prekinjena.\n",
    u"Za to operacijo z %1 ni povezan noben program.\n",
    u"Za dokončanje operacije ni dovolj sistemskih virov.\n",
    u"Kvota je premajhna za dokončanje operacije.\n",
    u"Imena %1 ni bilo mogoče razrešiti.\n",
    u"Proces se je nepričakovano končal.\n",
};

const WCHAR *const lithuanian[] = {
    u"Failas %1 nerastas.\n",
    u"Kelias iki %1 nerastas.\n",
    u"Atidaryta per daug failų, kad būtų galima atidaryti %1.\n",
    u"Prieiga prie %1 uždrausta.\n",
    u"Doroklė neleistina.\n",
    u"Nepakanka atminties operacijai užbaigti.\n",
    u"Duomenys neleistini.\n",
    u"Sistemai pritrūko atminties šiai operacijai.\n",
    u"Sistema pranešė apie triktį, kurios negalėjo įvardyti.\n",
    u"Failą %1 naudoja kitas procesas.\n",
    u"Ši užklausa nepalaikoma.\n",
    u"Parametras neleistinas.\n",
    u"Pavadinimas %1 nėra leistinas failo, katalogo ar tomo pavadinimas.\n",
    u"%1 nėra programa, kurią ši sistema gali paleisti.\n",
    u"Pavadinimas %1 per ilgas.\n",
    u"Katalogo pavadinimas neleistinas.\n",
    u"Operacija nutraukta.\n",
    u"Šiai operacijai su %1 nesusieta jokia programa.\n",
    u"Nepakanka sistemos išteklių operacijai užbaigti.\n",
    u"Kvota per maža operacijai užbaigti.\n",
    u"Pavadinimo %1 nepavyko išspręsti.\n",
    u"Procesas netikėtai baigėsi.\n",
};

// Chinese has no plain 0x0004 row. This array and the Simplified one share the primary language
// 0x04 and differ in sublanguage and script, which is why the lookup below has a step that
// compares scripts.
const WCHAR *const chinese_traditional[] = {
    u"找不到檔案 %1。\n",
    u"找不到 %1 的路徑。\n",
    u"開啟的檔案過多，無法開啟 %1。\n",
    u"存取 %1 遭到拒絕。\n",
    u"控制代碼無效。\n",
    u"記憶體不足，無法完成操作。\n",
    u"資料無效。\n",
    u"系統在此操作中記憶體用盡。\n",
    u"系統回報了一個無法識別的錯誤。\n",
    u"檔案 %1 正由另一個處理程序使用。\n",
    u"不支援此要求。\n",
    u"參數無效。\n",
    u"名稱 %1 不是有效的檔案、目錄或磁碟區名稱。\n",
    u"%1 不是此系統可以執行的程式。\n",
    u"名稱 %1 太長。\n",
    u"目錄名稱無效。\n",
    u"操作已中斷。\n",
    u"沒有與 %1 關聯的應用程式可執行此操作。\n",
    u"系統資源不足，無法完成操作。\n",
    u"配額不足，無法完成操作。\n",
    u"無法解析名稱 %1。\n",
    u"處理程序意外結束。\n",
};

// Listed as 0x0414 with no plain 0x0014 row, so 0x0014 or 0x0814 misses both direct lookups and
// arrives here through the search by primary language. As the only row with primary 0x14, it is
// used whichever way the script comparison turns out.
const WCHAR *const norwegian_bokmal[] = {
    u"Finner ikke filen %1.\n",
    u"Finner ikke banen til %1.\n",
    u"For mange filer er åpne til å åpne %1.\n",
    u"Tilgang til %1 ble nektet.\n",
    u"Referansen er ugyldig.\n",
    u"Det er ikke nok minne til å fullføre operasjonen.\n",
    u"Dataene er ugyldige.\n",
    u"Systemet gikk tom for minne under denne operasjonen.\n",
    u"Systemet rapporterte en feil som det ikke kunne navngi.\n",
    u"Filen %1 brukes av en annen prosess.\n",
    u"Denne forespørselen støttes ikke.\n",
    u"En parameter er ugyldig.\n",
    u"Navnet %1 er ikke et gyldig fil-, mappe- eller volumnavn.\n",
    u"%1 er ikke et program som dette systemet kan kjøre.\n",
    u"Navnet %1 er for langt.\n",
    u"Mappenavnet er ugyldig.\n",
    u"Operasjonen ble avbrutt.\n",
    u"Ingen program er tilknyttet %1 for denne operasjonen.\n",
    u"Det er ikke nok systemressurser til å fullføre operasjonen.\n",
    u"Kvoten er for liten til å fullføre operasjonen.\n",
    u"Navnet %1 kunne ikke slås opp.\n",
    u"Prosessen ble avsluttet uventet.\n",
};

// One of two Portuguese arrays, kept apart because the vocabulary differs, for instance "arquivo"
// here and "ficheiro" in the other. A correction to one usually has to be weighed for the other
// too.
const WCHAR *const portuguese_brazil[] = {
    u"O arquivo %1 não foi encontrado.\n",
    u"O caminho de %1 não foi encontrado.\n",
    u"Há arquivos demais abertos para abrir %1.\n",
    u"O acesso a %1 foi negado.\n",
    u"O identificador é inválido.\n",
    u"Não há memória suficiente para concluir a operação.\n",
    u"Os dados são inválidos.\n",
    u"O sistema ficou sem memória para esta operação.\n",
    u"O sistema relatou uma falha que não conseguiu identificar.\n",
    u"O arquivo %1 está sendo usado por outro processo.\n",
    u"Esta solicitação não é suportada.\n",
    u"Um parâmetro é inválido.\n",
    u"O nome %1 não é um nome de arquivo, diretório ou volume válido.\n",
    u"%1 não é um programa que este sistema possa executar.\n",
    u"O nome %1 é longo demais.\n",
    u"O nome do diretório é inválido.\n",
    u"A operação foi interrompida.\n",
    u"Nenhum aplicativo está associado a %1 para esta operação.\n",
    u"Não há recursos de sistema suficientes para concluir a operação.\n",
    u"A cota é pequena demais para concluir a operação.\n",
    u"Não foi possível resolver o nome %1.\n",
    u"O processo foi encerrado inesperadamente.\n",
};

// Differs from the Traditional array in vocabulary as well as in characters, for instance in the
// words for file and process, so the one cannot be produced from the other by converting
// characters.
const WCHAR *const chinese_simplified[] = {
    u"找不到文件 %1。\n",
    u"找不到 %1 的路径。\n",
    u"打开的文件过多，无法打开 %1。\n",
    u"拒绝访问 %1。\n",
    u"句柄无效。\n",
    u"内存不足，无法完成操作。\n",
    u"数据无效。\n",
    u"系统在此操作中内存耗尽。\n",
    u"系统报告了一个无法识别的错误。\n",
    u"文件 %1 正被另一个进程使用。\n",
    u"不支持此请求。\n",
    u"参数无效。\n",
    u"名称 %1 不是有效的文件、目录或卷名称。\n",
    u"%1 不是此系统可以运行的程序。\n",
    u"名称 %1 太长。\n",
    u"目录名称无效。\n",
    u"操作已中断。\n",
    u"没有与 %1 关联的应用程序可执行此操作。\n",
    u"系统资源不足，无法完成操作。\n",
    u"配额不足，无法完成操作。\n",
    u"无法解析名称 %1。\n",
    u"进程意外结束。\n",
};

const WCHAR *const portuguese_portugal[] = {
    u"O ficheiro %1 não foi encontrado.\n",
    u"O caminho de %1 não foi encontrado.\n",
    u"Há demasiados ficheiros abertos para abrir %1.\n",
    u"O acesso a %1 foi negado.\n",
    u"O identificador é inválido.\n",
    u"Não há memória suficiente para concluir a operação.\n",
    u"Os dados são inválidos.\n",
    u"O sistema ficou sem memória para esta operação.\n",
    u"O sistema comunicou uma falha que não conseguiu identificar.\n",
    u"O ficheiro %1 está a ser utilizado por outro processo.\n",
    u"Este pedido não é suportado.\n",
    u"Um parâmetro é inválido.\n",
    u"O nome %1 não é um nome de ficheiro, diretório ou volume válido.\n",
    u"%1 não é um programa que este sistema possa executar.\n",
    u"O nome %1 é demasiado longo.\n",
    u"O nome do diretório é inválido.\n",
    u"A operação foi interrompida.\n",
    u"Nenhuma aplicação está associada a %1 para esta operação.\n",
    u"Não há recursos de sistema suficientes para concluir a operação.\n",
    u"A quota é demasiado pequena para concluir a operação.\n",
    u"Não foi possível resolver o nome %1.\n",
    u"O processo terminou inesperadamente.\n",
};

// Reached only by the exact identifier 0x8018. Any other identifier with the primary language 0x18
// is answered by the plain 0x0018 row before the search by primary language begins.
const WCHAR *const asturian[] = {
    u"Nun s'atopó'l ficheru %1.\n",
    u"Nun s'atopó'l camín de %1.\n",
    u"Hai demasiaos ficheros abiertos p'abrir %1.\n",
    u"Negóse l'accesu a %1.\n",
    u"L'identificador nun ye válidu.\n",
    u"Nun hai memoria abondo pa completar la operación.\n",
    u"Los datos nun son válidos.\n",
    u"El sistema quedó ensin memoria pa esta operación.\n",
    u"El sistema informó d'un fallu que nun pudo identificar.\n",
    u"Otru procesu ta usando'l ficheru %1.\n",
    u"Esta solicitú nun ta sofitada.\n",
    u"Un parámetru nun ye válidu.\n",
    u"El nome %1 nun ye un nome de ficheru, direutoriu o volume válidu.\n",
    u"%1 nun ye un programa que esti sistema pueda executar.\n",
    u"El nome %1 ye demasiao llargu.\n",
    u"El nome del direutoriu nun ye válidu.\n",
    u"La operación interrumpióse.\n",
    u"Nun hai denguna aplicación asociada a %1 pa esta operación.\n",
    u"Nun hai recursos del sistema abondo pa completar la operación.\n",
    u"La cuota ye demasiao pequeña pa completar la operación.\n",
    u"Nun pudo resolvese'l nome %1.\n",
    u"El procesu acabó de manera inesperada.\n",
};

// A new language needs its array, a row here and a static assertion below. Exact lookups do not
// depend on the order of the rows, but the search by primary language walks them from the top:
// among rows that share a primary language, the first in the right script wins, and the first of
// all is the fallback. 0x0404 thus comes before 0x0804, and 0x0416 before 0x0816.
const struct text_language languages[] = {
    {0x0001, arabic},
    {0x0003, catalan},
    {0x0005, czech},
    {0x0006, danish},
    {0x0007, german},
    {0x0009, nullptr}, /* English */
    {0x000a, spanish},
    {0x000b, finnish},
    {0x000c, french},
    {0x000d, nullptr}, /* hebrew: the English texts */
    {0x000e, hungarian},
    {0x0010, italian},
    {0x0011, japanese},
    {0x0012, korean},
    {0x0013, dutch},
    {0x0015, polish},
    {0x0018, romanian},
    {0x0019, russian},
    {0x001a, croatian},
    {0x001d, swedish},
    {0x001f, turkish},
    {0x0022, ukrainian},
    {0x0024, slovenian},
    {0x0027, lithuanian},
    {0x0404, chinese_traditional},
    {0x0414, norwegian_bokmal},
    {0x0416, portuguese_brazil},
    {0x0804, chinese_simplified},
    {0x0816, portuguese_portugal},
    {0x8018, asturian},
};

// The search takes its bound from text_ids and then indexes the language array, so a shorter array
// would be read past its end. These checks turn that into a build error. They also catch a
// forgotten comma, because two adjacent literals merge into one and leave 21 entries instead of
// 22. They cannot see a wrong order.
static_assert(COUNT(arabic) == COUNT(text_ids));
static_assert(COUNT(catalan) == COUNT(text_ids));
static_assert(COUNT(czech) == COUNT(text_ids));
static_assert(COUNT(danish) == COUNT(text_ids));
static_assert(COUNT(german) == COUNT(text_ids));
// English and Hebrew have no assertion in this list because their rows hold a null pointer instead
// of an array.
static_assert(COUNT(spanish) == COUNT(text_ids));
static_assert(COUNT(finnish) == COUNT(text_ids));
static_assert(COUNT(french) == COUNT(text_ids));
static_assert(COUNT(hungarian) == COUNT(text_ids));
static_assert(COUNT(italian) == COUNT(text_ids));
static_assert(COUNT(japanese) == COUNT(text_ids));
static_assert(COUNT(korean) == COUNT(text_ids));
static_assert(COUNT(dutch) == COUNT(text_ids));
static_assert(COUNT(polish) == COUNT(text_ids));
static_assert(COUNT(romanian) == COUNT(text_ids));
static_assert(COUNT(russian) == COUNT(text_ids));
static_assert(COUNT(croatian) == COUNT(text_ids));
static_assert(COUNT(swedish) == COUNT(text_ids));
static_assert(COUNT(turkish) == COUNT(text_ids));
static_assert(COUNT(ukrainian) == COUNT(text_ids));
static_assert(COUNT(slovenian) == COUNT(text_ids));
static_assert(COUNT(lithuanian) == COUNT(text_ids));
static_assert(COUNT(chinese_traditional) == COUNT(text_ids));
static_assert(COUNT(norwegian_bokmal) == COUNT(text_ids));
static_assert(COUNT(portuguese_brazil) == COUNT(text_ids));
static_assert(COUNT(chinese_simplified) == COUNT(text_ids));
static_assert(COUNT(portuguese_portugal) == COUNT(text_ids));
// To leave a single text untranslated, its place must still be filled, with a null pointer. The
// count then stays right, and the lookup reports that text as missing, just as it does for an
// unlisted code.
static_assert(COUNT(asturian) == COUNT(text_ids));

/* The text of id in one language's row, english for a row of the English
 * texts, null when the row has none for id. */
const WCHAR *row_text(const struct text_language *row, DWORD id, const WCHAR *english)
{
    // A row without texts answers for every code, even one missing from text_ids, because the
    // caller's English string is returned without looking at id. If the caller passed null, the
    // result is null too and looks like a missing text.
    if (!row->texts)
        return english;
    // The position of the code in text_ids is used directly as the index into the row's texts. For
    // ERROR_ACCESS_DENIED the loop stops at i = 3 and returns the fourth string.
    for (size_t i = 0; i < COUNT(text_ids); i++)
        if (text_ids[i] == id)
            return row->texts[i];
    // Null here means that the language is known but has no text for this code. It is kept apart
    // from the English string so that the caller can still try the user's next language.
    return nullptr;
}

// Compares the whole identifier, sublanguage included, so 0x0407 does not find the row 0x0007; the
// caller reduces the identifier itself and asks again. The result points into the constant table
// and is never to be freed.
const struct text_language *find_row(LANGID lang)
{
    for (size_t i = 0; i < COUNT(languages); i++)
        if (languages[i].lang == lang)
            return &languages[i];
    // A missing row is an ordinary outcome, not an error: most regional identifiers miss on the
    // first try and are found by a later step.
    return nullptr;
}

}  // namespace

// Gives the caller the list of codes that the language arrays cover, 22 at present. The pointer
// must not be null. What it receives is the table itself and not a copy, so it stays valid for the
// whole run and must not be freed.
size_t host_translated_text_ids(const DWORD **ids)
{
    *ids = text_ids;
    return COUNT(text_ids);
}

// Finds the text for one language, going from the closest match to the loosest: the exact
// identifier, the plain primary language, a row of the same primary language and script, and last
// a row of the same primary language in another script. Null means that no row fits or that the
// row has no text for id. English is not substituted for a miss here; host_user_system_text does
// that after trying all the languages.
const WCHAR *host_system_text_in(LANGID lang, DWORD id, const WCHAR *english)
{
    const struct text_language *row;
    // Keeps the first text found in a different script while the search goes on, since a later row
    // may still have the right script.
    const WCHAR *other_script = nullptr;

    // The exact match has to come first. Otherwise 0x8018 would be reduced to 0x0018 and get the
    // Romanian texts. Once a row is found its answer is final, even when it is null.
    if ((row = find_row(lang)))
        return row_text(row, id, english);
    // Clears the sublanguage, so 0x0407 becomes 0x0007 and finds the German row. Scripts are not
    // compared at this step: a plain row answers for every sublanguage that has no row of its own.
    // For an identifier that is already plain, this repeats the first lookup and misses again.
    if ((row = find_row(MAKELANGID(PRIMARYLANGID(lang), SUBLANG_NEUTRAL))))
        return row_text(row, id, english);
    // An identifier such as 0x0400 has the primary language 0 and names no language, so there is
    // nothing to search for. Null lets the caller go on to its next choice.
    if (PRIMARYLANGID(lang) == LANG_NEUTRAL)
        return nullptr;
    // With the present table, only the primary languages 0x04, 0x14 and 0x16 find a row in this
    // loop. The others that are listed have a plain row and were answered above. A language that
    // is not listed at all passes every row and ends in null.
    for (size_t i = 0; i < COUNT(languages); i++) {
        row = &languages[i];
        if (PRIMARYLANGID(row->lang) != PRIMARYLANGID(lang))
            continue;
        // Takes 0x1004 as an example: the 0x0404 row is asked first, and if its script differs,
        // the search goes on to 0x0804. The first row in the same script ends the search.
        if (host_same_script(lang, row->lang))
            return row_text(row, id, english);
        // Only the first text is kept, so the order of the table decides between several rows in
        // other scripts. The test is on the text and not on the row, so a row without a text for
        // id leaves the place open for the next one.
        if (!other_script)
            other_script = row_text(row, id, english);
    }
    // The same language in another script is preferred to reporting nothing. This is still null
    // when no row shared the primary language or none of them had the text.
    return other_script;
}

// Chooses the message for the current user. The result is either a constant string from this table
// or the very pointer passed as english, so the caller must not free it as if it were a new
// string, and an english pointer has to live as long as the result is used.
const WCHAR *host_user_system_text(DWORD id, const WCHAR *english)
{
    const LANGID *langs;
    // The count bounds the loop below, and a count of zero leads straight to the English text.
    size_t count = host_message_langids(&langs);

    // Earlier identifiers win, so the order of the list is the order of preference. With 0x0407
    // before 0x040c, a listed code reads in German and the French row is never consulted.
    for (size_t i = 0; i < count; i++) {
        // A row that reads English counts as a hit when english is not null, so with 0x0409 or
        // 0x040d first the search stops there and later languages are not tried. If english is
        // null, such a row looks like a miss and the next language is asked.
        const WCHAR *text = host_system_text_in(langs[i], id, english);
        if (text)
            return text;
    }
    // Reached when the list is empty, when none of its languages has a row, or when the code is
    // not in text_ids. A null english is passed back as null, so a caller that may pass null has
    // to check the result.
    return english;
}
